// The forge double's driver, compiled into this test program too: it must run its network-namespace set-up
// before main() of every program that starts the double.
#include "tests/TarnwellCore/ForgeIntegration/ForgeDouble.cpp"
