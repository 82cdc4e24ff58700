// The sim backend object for the d2xx facade (registered as "sim" by sim/register.cpp).
#pragma once

#include "platform/d2xx.h"

namespace ox::sim {

d2xx::Backend* CreateBackend();

}  // namespace ox::sim
