// A display owner started while another one runs:
//   qvgfx_second_owner LOG
// runs QVGfxInit0 with its standard error in LOG and exits with its status.
#include <stdio.h>

#include "QVGfx.h"

int main(int argc, char** argv)
{
    if (argc != 2 || !freopen(argv[1], "w", stderr))
        return 2;
    int status = QVGfxInit0();
    if (status == 6)
        QVGfxExit();
    return status;
}
