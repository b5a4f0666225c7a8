// The two channels of the applet itself.
#include "util/log_channel.h"

namespace trellis {

constinit LogChannel hostLog{u"Trellis"};
constinit LogChannel utilityLog{u"BRIOUtils"};

}  // namespace trellis
