#include "consensus/types/types.h"
