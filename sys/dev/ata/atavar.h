/*
 * The ATA bus layer's records: a controller channel, its drives, the transfer queue and
 * its commands, the generic register command, the part of a controller the layer reads
 * and the operations a drive driver calls.
 */
#ifndef _DEV_ATA_ATAVAR_H_
#define _DEV_ATA_ATAVAR_H_

#include "kern/types.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "dev/ata/atareg.h"
#include "dev/scsipi/scsipiconf.h"

KERNEL_BEGIN

struct ata_channel;
struct ata_drive_datas;
struct ata_xfer;
struct proc;
struct cdevsw;

/* Channel flags (ch_flags). */
constexpr int ATACH_SHUTDOWN = 0x002;
constexpr int ATACH_IRQ_WAIT = 0x010;
constexpr int ATACH_DMA_WAIT = 0x020;
constexpr int ATACH_DISABLED = 0x080;
constexpr int ATACH_TH_RUN = 0x100;
constexpr int ATACH_TH_RESET = 0x200;

/* Drive flags (drive_flags). */
constexpr uint16_t DRIVE_ATA = 0x001;
constexpr uint16_t DRIVE_ATAPI = 0x002;
constexpr uint16_t DRIVE_OLD = 0x004;
constexpr uint16_t DRIVE = DRIVE_ATA | DRIVE_ATAPI | DRIVE_OLD;
constexpr uint16_t DRIVE_CAP32 = 0x008;
constexpr uint16_t DRIVE_DMA = 0x010;
constexpr uint16_t DRIVE_UDMA = 0x020;
constexpr uint16_t DRIVE_MODE = 0x040;
constexpr uint16_t DRIVE_RESET = 0x080;
constexpr uint16_t DRIVE_WAITDRAIN = 0x100;
constexpr uint16_t DRIVE_ATAPIST = 0x200;
constexpr uint16_t DRIVE_NOSTREAM = 0x400;

/* The DMA errors every drive starts with: the first error after attach lowers the mode. */
constexpr uint8_t NERRS_MAX = 4;
constexpr uint32_t NXFER = 4000;

struct ata_drive_datas {
	uint8_t			drive;
	int8_t			ata_vers;	/* 0 unknown; -1 failed IDENTIFY */
	uint16_t		drive_flags;
	uint8_t			PIO_mode, DMA_mode, UDMA_mode;
	uint8_t			PIO_cap, DMA_cap, UDMA_cap;
	uint8_t			state;		/* 0: set the drive up again */
	uint8_t			n_dmaerrs;
	uint32_t		n_xfers;
	void			(*drv_done)(struct device *);
	struct device		*drv_softc;
	struct ata_channel	*chnl_softc;
};

struct ata_xfer_queue {
	struct ata_xfer		*queue_first;
	struct ata_xfer		**queue_last;
	int			queue_freeze;	/* no transfer starts while above 0 */
	struct ata_xfer		*active_xfer;
	int			queue_flags;
};
constexpr int QF_IDLE_WAIT = 0x1;

struct ata_channel {
	struct callout		ch_callout;	/* the command watchdog */
	int			ch_channel;
	struct ata_controller	*ch_atac;
	int			ch_flags;
	uint8_t			ch_status;	/* last status register read */
	uint8_t			ch_error;	/* last error register read */
	int			ch_reset_flags;
	int			ch_ndrive;
	struct ata_drive_datas	ch_drive[2];
	struct device		*atabus;
	struct device		*atapibus;
	struct scsipi_channel	ch_atapi_channel;	/* the ATAPI bus's channel */
	struct device		*ata_drives[2];
	struct ata_xfer_queue	*ch_queue;
	struct proc		*ch_thread;	/* also the thread's wait channel */
};

/* c_flags of ata_xfer. */
constexpr uint32_t C_ATAPI = 0x01;
constexpr uint32_t C_TIMEOU = 0x02;
constexpr uint32_t C_POLL = 0x04;
constexpr uint32_t C_DMA = 0x08;
constexpr uint32_t C_WAIT = 0x10;
constexpr uint32_t C_WAITACT = 0x20;
constexpr uint32_t C_FREE = 0x40;

/* Reasons of a kill routine. */
constexpr int KILL_GONE = 1;
constexpr int KILL_RESET = 2;

struct ata_xfer {
	uint32_t		c_flags;
	struct ata_channel	*c_chp;
	int			c_drive;
	void			*c_cmd;
	void			*c_databuf;
	int			c_bcount;
	int			c_skip;
	int			c_dscpoll;
	struct ata_xfer		*c_next;	/* queue link */
	struct ata_xfer		**c_prev;
	void			(*c_start)(struct ata_channel *, struct ata_xfer *);
	int			(*c_intr)(struct ata_channel *, struct ata_xfer *, int);
	void			(*c_kill_xfer)(struct ata_channel *, struct ata_xfer *, int);
};

/* flags of ata_cmd_request. */
constexpr uint16_t AT_READ = 0x0001;
constexpr uint16_t AT_WRITE = 0x0002;
constexpr uint16_t AT_WAIT = 0x0008;
constexpr uint16_t AT_POLL = 0x0010;
constexpr uint16_t AT_DONE = 0x0020;
constexpr uint16_t AT_XFDONE = 0x0040;
constexpr uint16_t AT_ERROR = 0x0080;
constexpr uint16_t AT_TIMEOU = 0x0100;
constexpr uint16_t AT_DF = 0x0200;
constexpr uint16_t AT_RESET = 0x0400;
constexpr uint16_t AT_GONE = 0x0800;
constexpr uint16_t AT_READREG = 0x1000;

struct ata_cmd_request {
	uint8_t			r_command;
	uint8_t			r_head;
	uint16_t		r_cyl;
	uint8_t			r_sector;
	uint8_t			r_count;
	uint8_t			r_features;
	uint8_t			r_st_bmask;	/* status bits wanted before the command */
	uint8_t			r_st_pmask;	/* and at its end */
	uint8_t			r_error;
	uint16_t		flags;
	int			timeout;	/* milliseconds */
	void			*data;
	int			bcount;
	void			(*callback)(void *);
	void			*callback_arg;
};

/* Controller capabilities (atac_cap). */
constexpr int ATAC_CAP_DATA16 = 0x0001;
constexpr int ATAC_CAP_DATA32 = 0x0002;
constexpr int ATAC_CAP_DMA = 0x0008;
constexpr int ATAC_CAP_UDMA = 0x0010;
constexpr int ATAC_CAP_RAID = 0x0020;	/* the function is classed as a RAID controller */
constexpr int ATAC_CAP_ATA_NOSTREAM = 0x0040;
constexpr int ATAC_CAP_ATAPI_NOSTREAM = 0x0080;
constexpr int ATAC_CAP_NOIRQ = 0x1000;

struct ata_bustype;

struct ata_controller {
	struct device		atac_dev;
	int			atac_cap;
	uint8_t			atac_pio_cap, atac_dma_cap, atac_udma_cap;
	struct ata_channel	**atac_channels;
	int			atac_nchannels;
	const struct ata_bustype *atac_bustype_ata;
	struct atapi_adapter	atac_atapi_adapter;	/* its reference count counts the controller's users */
	void			(*atac_atapibus_attach)(struct device *);
	void			(*atac_probe)(struct ata_channel *);
	int			(*atac_claim_hw)(struct ata_channel *, int);
	void			(*atac_free_hw)(struct ata_channel *);
	void			(*atac_set_modes)(struct ata_channel *);
};

/* Answers of the bio and exec-command operations. */
constexpr int ATACMD_COMPLETE = 1;
constexpr int ATACMD_QUEUED = 2;
constexpr int ATACMD_TRY_AGAIN = 3;

/* Answers of ata_get_params and ata_set_mode. */
constexpr int CMD_OK = 0;
constexpr int CMD_ERR = 1;
constexpr int CMD_AGAIN = 2;

constexpr int SCSIPI_BUSTYPE_ATA = 2;

struct ata_bio;

struct ata_bustype {
	int	bustype_type;
	int	(*ata_bio)(struct ata_drive_datas *, struct ata_bio *);
	void	(*ata_reset_drive)(struct ata_drive_datas *, int);
	void	(*ata_reset_channel)(struct ata_channel *, int);
	int	(*ata_exec_command)(struct ata_drive_datas *, struct ata_cmd_request *);
	int	(*ata_get_params)(struct ata_drive_datas *, uint8_t, struct ataparams *);
	int	(*ata_addref)(struct ata_drive_datas *);
	void	(*ata_delref)(struct ata_drive_datas *);
	void	(*ata_killpending)(struct ata_drive_datas *);
};

struct ata_device {
	const struct ata_bustype *adev_bustype;
	int			adev_channel;
	int			adev_openings;	/* always 1 */
	struct ata_drive_datas	*adev_drv_data;
};

/* Flags of ata_reset_channel and of the waits a caller allows (also low bits of AT_*). */
constexpr int AT_RST_WAIT = 0x0008;
constexpr int AT_RST_POLL = 0x0010;
constexpr int AT_RST_EMERG = 0x10000;
constexpr int AT_RST_NOCMD = 0x20000;
/* ata_get_xfer: the caller may not sleep. */
constexpr int ATAXF_NOSLEEP = 0x1;

/* The bus layer (ata.cc). */
struct ata_xfer *ata_get_xfer(int flags);
void ata_free_xfer(struct ata_channel *chp, struct ata_xfer *xfer);
void ata_exec_xfer(struct ata_channel *chp, struct ata_xfer *xfer);
void atastart(struct ata_channel *chp);
void ata_reset_channel(struct ata_channel *chp, int flags);
void ata_queue_reset(struct ata_xfer_queue *queue);
void ata_channel_attach(struct ata_channel *chp);
void ata_kill_pending(struct ata_drive_datas *drvp);
void ata_queue_idle(struct ata_xfer_queue *queue);
int ata_addref(struct ata_channel *chp);
void ata_delref(struct ata_channel *chp);
const char *sata_speed(uint32_t sstatus);

/* Identification and transfer modes (ata_modes.cc). */
int ata_get_params(struct ata_drive_datas *drvp, uint8_t flags, struct ataparams *prms);
int ata_set_mode(struct ata_drive_datas *drvp, uint8_t mode, uint8_t flags);
void ata_probe_caps(struct ata_drive_datas *drvp);
void ata_print_modes(struct ata_channel *chp);
void ata_dmaerr(struct ata_drive_datas *drvp, int flags);
int ata_downgrade_mode(struct ata_drive_datas *drvp, int flags);
/* Whether the model, serial and firmware texts of a record are already in reading order. */
bool ata_params_unswapped(const struct ataparams *prms);

extern int atadebug_mask;
extern struct cfattach atabus_ca;
extern const struct cdevsw atabus_cdevsw;

/* Requests of the atabus control device. */
constexpr u_long ATABUS_IOCTL_SCAN = 0x80044132;
constexpr u_long ATABUS_IOCTL_RESET = 0x20004133;
constexpr u_long ATABUS_IOCTL_DETACH = 0x80044134;

KERNEL_END

#endif
