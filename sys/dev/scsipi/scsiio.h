/*
 * The user interface of SCSI/ATAPI pass-through and identification: records with one
 * layout on every build (user addresses as 32-bit fields) and their request numbers.
 */
#ifndef _DEV_SCSIPI_SCSIIO_H_
#define _DEV_SCSIPI_SCSIIO_H_

#include <cstddef>
#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

/* ureq_flags */
#define SCSI_UREQ_READ		0x01
#define SCSI_UREQ_WRITE		0x02
#define SCSI_UREQ_ESCAPE	0x10
#define SCSI_UREQ_TARGET	0x20

/* ureq_retsts */
#define SCSI_URET_OK		0
#define SCSI_URET_TIMEOUT	1
#define SCSI_URET_BUSY		2
#define SCSI_URET_SENSE		3
#define SCSI_URET_UNKNOWN	4

#define SCSI_UREQ_SENSEBUF	48

struct scsipi_user_request {
	uint32_t	ureq_flags;
	uint32_t	ureq_timeout;		/* milliseconds; 0 is refused */
	uint8_t		ureq_cmd[16];
	uint8_t		ureq_cmdlen;
	uint8_t		ureq_pad[3];
	uint32_t	ureq_databuf;		/* user address */
	uint32_t	ureq_datalen;
	uint32_t	ureq_datalen_used;
	uint8_t		ureq_sense[SCSI_UREQ_SENSEBUF];
	uint8_t		ureq_senselen;
	uint8_t		ureq_senselen_used;
	uint8_t		ureq_status;
	uint8_t		ureq_retsts;
	uint32_t	ureq_error;
};
static_assert(sizeof(scsipi_user_request) == 96, "user request is 96 bytes");
static_assert(offsetof(scsipi_user_request, ureq_cmdlen) == 24, "ureq_cmdlen at 24");
static_assert(offsetof(scsipi_user_request, ureq_databuf) == 28, "ureq_databuf at 28");
static_assert(offsetof(scsipi_user_request, ureq_sense) == 40, "ureq_sense at 40");
static_assert(offsetof(scsipi_user_request, ureq_senselen) == 88, "ureq_senselen at 88");
static_assert(offsetof(scsipi_user_request, ureq_error) == 92, "ureq_error at 92");

/* SCSI_IOCTL_IDENTIFY: bus type, then bus, target, LUN (SCSI) or bus, drive (ATAPI). */
struct scsi_addr {
	int32_t	type;
	int32_t	scbus;
	int32_t	target;
	int32_t	lun;
};
static_assert(sizeof(scsi_addr) == 16, "identification is 16 bytes");

/* SCSI_IOCTL_IDENTIFY_OLD */
struct oscsi_addr {
	int32_t	scbus;
	int32_t	target;
	int32_t	lun;
};
static_assert(sizeof(oscsi_addr) == 12, "old identification is 12 bytes");

#define TYPE_SCSI	0
#define TYPE_ATAPI	1

constexpr unsigned long SCSI_IOCTL_COMMAND = 0xc0605101;
constexpr unsigned long SCSI_IOCTL_DEBUG = 0x80045102;
constexpr unsigned long SCSI_IOCTL_IDENTIFY_OLD = 0x400c5104;
constexpr unsigned long SCSI_IOCTL_IDENTIFY = 0x40105104;
constexpr unsigned long SCSI_IOCTL_RECONFIG = 0x20005105;
constexpr unsigned long SCSI_IOCTL_DECONFIG = 0x20005106;
constexpr unsigned long SCSI_IOCTL_RESET = 0x20005107;

/* The SCSI bus control device: {target, LUN}, -1 = all. */
struct scbusioscan_args {
	int32_t	sa_target;
	int32_t	sa_lun;
};
constexpr unsigned long SCBUSIOSCAN = 0x80085500;
constexpr unsigned long SCBUSIORESET = 0x20005501;
constexpr unsigned long SCBUSIODETACH = 0x80085502;
constexpr unsigned long SCBUSIOLLSCAN = 0x20005503;

KERNEL_END

#endif
