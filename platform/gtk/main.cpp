// The velmari executable.
#include "platform/gtk/app_main.h"

int main(int argc, char** argv) { return velmari::platform::run_app(argc, argv, {}); }
