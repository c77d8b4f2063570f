// Folionest: the desktop application.
#include "shell/native/app.hpp"

int main(int argc, char** argv) { return folionest::shell::native::run_application(argc, argv); }
