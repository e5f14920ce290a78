#include "lindora/cli.h"
#include "lindora/gui/app.h"

int main() {
    lindora::set_gui_entry(&lindora::run_gui);
    return lindora::main();
}
