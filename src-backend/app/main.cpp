#include "app/startup/backend_main.hpp"

int main(int argc, char** argv) { return velmora::app::backend_main(argc, argv); }
