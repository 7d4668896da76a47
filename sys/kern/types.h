/* Basic kernel types. Widths are fixed wherever user space or disks see a value. */
#ifndef _KERN_TYPES_H_
#define _KERN_TYPES_H_

#include <cstdint>
#include <cstddef>
#include <cstdarg>

#include "kern/cdefs.h"
#include "machine/types.h"

KERNEL_BEGIN

typedef unsigned char	u_char;
typedef unsigned short	u_short;
typedef unsigned int	u_int;
typedef unsigned long	u_long;
typedef uint8_t		u_int8_t;
typedef uint16_t	u_int16_t;
typedef uint32_t	u_int32_t;
typedef uint64_t	u_int64_t;
typedef int64_t		quad_t;
typedef uint64_t	u_quad_t;
typedef char		*caddr_t;
typedef const char	*c_caddr_t;
typedef int		boolean_t;

typedef uint32_t	dev_t;		/* major bits 8-19, minor bits 0-7 and 20-31 */
typedef int64_t		off_t;
typedef int64_t		daddr_t;	/* disk block number */
typedef int32_t		pid_t;
typedef int32_t		lwpid_t;
typedef uint32_t	uid_t;
typedef uint32_t	gid_t;
typedef uint32_t	mode_t;
typedef uint32_t	nlink_t;
typedef uint32_t	ino_t;
typedef uint32_t	fixpt_t;
typedef int32_t		segsz_t;
typedef int32_t		swblk_t;
typedef int32_t		time_t;
typedef int32_t		suseconds_t;
typedef int32_t		clock_t;
typedef int32_t		clockid_t;
typedef int32_t		timer_t;
typedef uint32_t	socklen_t;
typedef uint8_t		sa_family_t;
typedef uint32_t	in_addr_t;
typedef uint16_t	in_port_t;
typedef int32_t		key_t;
typedef uint32_t	id_t;
typedef int64_t		rlim_t;

/* No device; qualified on the host, where the C library has a dev_t of its own. */
#ifdef VORLIX_HOST
#define NODEV	((vx::dev_t)-1)
#else
#define NODEV	((dev_t)-1)
#endif

/* Device numbers: major in bits 8-19, minor in bits 0-7 and 20-31. */
constexpr uint32_t major(dev_t x) { return (x >> 8) & 0xfff; }
constexpr uint32_t minor(dev_t x) { return (x & 0xff) | ((x >> 12) & 0xfff00); }
constexpr dev_t makedev(uint32_t maj, uint32_t min)
{
	return ((maj << 8) & 0x000fff00) | (min & 0xff) | ((min << 12) & 0xfff00000);
}

struct timeval {
	time_t		tv_sec;
	suseconds_t	tv_usec;
};

struct timespec {
	time_t		tv_sec;
	int32_t		tv_nsec;
};

KERNEL_END

#endif
