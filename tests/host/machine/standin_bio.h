/*
 * Controls of the recording stand-ins of the buffer cache's block-I/O services (geteblk,
 * brelse, biowait, biodone) for driver tests whose strategy routines complete at once.
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_MACHINE_STANDIN_BIO_H_
#define _TESTS_HOST_MACHINE_STANDIN_BIO_H_

#include <cstddef>

namespace vxhost {

/* Buffers handed out by geteblk and not yet released; calls of each service. */
size_t bio_outstanding();
struct BioCounts { size_t geteblk, brelse, biowait, biodone; };
BioCounts bio_counts();
void bio_reset();

} // namespace vxhost

#endif
