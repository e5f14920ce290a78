#pragma once

// What every interface test case sets up and takes down: a data folder of its own and the
// clock (fixed, or the real one) before the window opens; afterwards the window closes first (it
// holds the database open), then the dialog handlers and the data folder go and the clock
// runs again. A test class derives from it and calls begin_case() in init() and end_case()
// in cleanup().

#include "lindora/base/clock.h"
#include "lindora/gui/dialogs.h"
#include "lindora/gui/main_window.h"
#include "tests/test_gui_support.h"

#include <QDateTime>
#include <memory>
#include <optional>
#include <utility>

namespace lindora::test {

template <class Dialogs = ScopedDialogHandler> class GuiCase {
protected:
    void begin_case(std::optional<QDateTime> now = std::nullopt) {
        data_ = std::make_unique<DataDir>();
        set_clock_for_testing(std::move(now));
    }

    void end_case() {
        window_.reset();
        dialogs_.reset();
        data_.reset();
        set_clock_for_testing(std::nullopt);
    }

    std::unique_ptr<DataDir> data_;
    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<MainWindow> window_;
};

} // namespace lindora::test
