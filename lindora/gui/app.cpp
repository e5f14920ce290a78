#include "lindora/gui/app.h"

namespace lindora {

int run_gui(bool /*start_minimized*/) {
    return 0;
}

} // namespace lindora
