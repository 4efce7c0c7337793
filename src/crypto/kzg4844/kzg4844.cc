#include "crypto/kzg4844/kzg4844.h"
