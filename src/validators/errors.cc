#include "validators/errors.h"
