#include "p2p/p2p.h"
