#include "consensus/validator/errors.h"
