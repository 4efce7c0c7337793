#include "mlwe/profile.h"
