// A second process on the same chip memory, for the two-process tests:
//   chip_peer read ADDRESS COUNT        prints COUNT 32-bit words in hex
//   chip_peer write ADDRESS VALUE COUNT writes COUNT words of VALUE
//   chip_peer lock ADDRESS              prints the status of RUALock
//   chip_peer size -                    prints the bytes of chip memory
//   chip_peer scribble OFFSET VALUE     writes the 32-bit VALUE at byte OFFSET of
//                                       the shared object, header included, as a
//                                       hostile process of the same user can
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "chipemu_test.h"
#include "rua.h"

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    if (strcmp(argv[1], "scribble") == 0) {
        // Straight through the object, past every check of the stand-in.
        const char *name = getenv(CHIPEMU_SHM_NAME_ENV);
        int fd = shm_open(name ? name : "/chipemu", O_RDWR, 0);
        uint32_t offset = (uint32_t)strtoul(argv[2], nullptr, 0);
        uint32_t value = argc > 3 ? (uint32_t)strtoul(argv[3], nullptr, 0) : 0;
        void *p = fd < 0 ? MAP_FAILED : mmap(nullptr, offset + 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED)
            return 3;
        memcpy((char *)p + offset, &value, 4);
        munmap(p, offset + 4);
        close(fd);
        return 0;
    }
    RUA *rua = nullptr;
    if (RUACreateInstance(&rua, 0) != RM_DONE)
        return 3;
    uint32_t address = (uint32_t)strtoul(argv[2], nullptr, 0);
    int rc = 0;
    if (strcmp(argv[1], "size") == 0) {
        printf("%u\n", chipemu_memory_size(rua));
    } else if (strcmp(argv[1], "lock") == 0) {
        printf("%d\n", (int)RUALock(rua, address, 4));
    } else {
        bool write = strcmp(argv[1], "write") == 0;
        uint32_t count = (uint32_t)strtoul(argv[write ? 4 : 3], nullptr, 0);
        uint32_t value = write ? (uint32_t)strtoul(argv[3], nullptr, 0) : 0;
        uint32_t *p = (uint32_t *)RUAMap(rua, address, count * 4);
        if (!p) {
            rc = 4;
        } else {
            for (uint32_t i = 0; i < count; i++) {
                if (write)
                    p[i] = value;
                else
                    printf("%08X\n", p[i]);
            }
            RUAUnMap(rua, p, count * 4);
        }
    }
    RUADestroyInstance(rua);
    return rc;
}
