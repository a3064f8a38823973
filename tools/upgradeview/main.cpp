// upgradeview [MODE]: the upgrade progress screen; see upgradeview.h.
#include "upgradeview.h"

int main(int argc, char** argv)
{
    return upgradeview_main(argc, argv);
}
