#include "p2p/gossip/labels.h"
