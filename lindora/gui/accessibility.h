#pragma once

namespace lindora {

// Teaches screen readers the interface's own kinds of controls (the navigation buttons are page
// tabs). Safe to call more than once.
void install_accessibility();

} // namespace lindora
