#include "database/errors.h"
