#pragma once

// Public header of the receiver library: log framing, the message classes and
// GPS time.
#include "receiver/alm1b.h"
#include "receiver/ephem1b.h"
#include "receiver/framing.h"
#include "receiver/gps_time.h"
#include "receiver/log_input.h"
#include "receiver/meas1b.h"
#include "receiver/message_base.h"
#include "receiver/pvt.h"
