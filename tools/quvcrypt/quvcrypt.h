/* quvcrypt: enciphers or deciphers the ten fixed sectors of a package file in
 * place and adds or removes the package's sign block.
 *
 * The functions and data below are exported by the quvcrypt program and by
 * its core library, so that other programs and the tests resolve them by name.
 */
#ifndef QUVCRYPT_H
#define QUVCRYPT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of a transformed sector and of the sign block. */
#define QUVCRYPT_SECTOR_SIZE 512
/* Number of entries of EncSectorTable. */
#define QUVCRYPT_SECTOR_COUNT 10
/* Largest argument length that the 256-byte argument buffers hold. */
#define QUVCRYPT_MAX_ARG 255

/* The sectors that are transformed, in this order. Part of the package format. */
extern const int32_t EncSectorTable[QUVCRYPT_SECTOR_COUNT];
/* The sign constant; enciphered, it marks an enciphered package. Part of the format. */
extern const unsigned char QuvenaSIGN[QUVCRYPT_SECTOR_SIZE];
/* The key of the modes without a key argument (a build setting). */
extern const char DefaultEncKey[];

/* Sign position when the file's last 512 bytes decipher to the sign constant
 * under key; 0 when they do not; -1 when the file cannot be opened for reading
 * and writing, is shorter than 512 bytes or its last 512 bytes cannot be read. */
int64_t CheckEncSign(const char *path, const char *key);
/* Truncates a signed file to its sign position: 1 when it truncated, 0 when the
 * file is not signed, -1 when the truncation failed. */
int RemoveQuvenaSign(const char *path, const char *key);
/* Appends the enciphered sign block: 1, or -1 when the file cannot be opened
 * or extended (a partly written block is cut off again). */
int AddQuvenaSign(const char *path, const char *key);
/* Read or write the 512 bytes of sector number sector: 1, or 0 with a message. */
int ReadSector(const char *path, unsigned char *buffer, int32_t sector);
int WriteSector(const char *path, const unsigned char *buffer, int32_t sector);

/* DES-CBC in place with a zero initialisation vector under the 56-bit key that
 * the first seven bytes of key give; len is a multiple of 8 (a trailing part
 * block is left as it is). */
void des_encrypt_xdmauth(const char *key, unsigned char *buffer, size_t len);
void des_decrypt_xdmauth(const char *key, unsigned char *buffer, size_t len);

/* The whole command line of the program; returns its exit status: 0 when it
 * did its work or had nothing to do, 1 when an input or output operation
 * failed (the file is left as it was), 2 when an argument was too long. */
int quvcrypt_main(int argc, char **argv);

/* Fault injection for tests: after `after` further operations of the chosen
 * kinds have succeeded, the next one fails (with EIO); with sticky set every
 * later one fails too, which leaves the files as a crash at that point would.
 * A negative `after` turns injection off. */
enum {
    QUVCRYPT_FAULT_WRITE = 1, /* write, truncate, sync, rename, unlink */
    QUVCRYPT_FAULT_READ = 2,
    QUVCRYPT_FAULT_SEEK = 4
};
void quvcrypt_set_fault(int kinds, long after, int sticky);
/* Non-zero once the injected fault has happened. */
int quvcrypt_fault_fired(void);

#ifdef __cplusplus
}
#endif

#endif
