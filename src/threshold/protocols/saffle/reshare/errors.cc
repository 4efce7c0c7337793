#include "threshold/protocols/saffle/reshare/errors.h"
