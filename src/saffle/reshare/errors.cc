#include "saffle/reshare/errors.h"
