/*
 * The IDE controller core's records: the controller record its front ends begin with
 * and the bus-space handles of a channel's task-file registers.
 */
#ifndef _DEV_IC_WDCVAR_H_
#define _DEV_IC_WDCVAR_H_

#include "dev/ata/atavar.h"
#include "machine/bus.h"

KERNEL_BEGIN

/* Task-file registers, in the order of wdc_channel_regs::cmd_iohs. */
enum wdc_reg {
	wd_data, wd_error, wd_seccnt, wd_sector, wd_cyl_lo, wd_cyl_hi, wd_sdh, wd_command,
	wd_status, wd_features, WDC_NREG
};
constexpr int wd_precomp = wd_error;	/* the write side of the error port */

struct wdc_channel_regs {
	bus_space_tag_t		cmd_iot;
	bus_space_handle_t	cmd_baseioh;
	bus_space_handle_t	cmd_iohs[WDC_NREG];
	bus_space_tag_t		ctl_iot;
	bus_space_handle_t	ctl_ioh;	/* device control; alternate status on read */
	bus_space_tag_t		data32iot;
	bus_space_handle_t	data32ioh;
};

/* wdc capabilities. */
constexpr int WDC_CAPABILITY_NO_EXTRA_RESETS = 0x100;
constexpr int WDC_CAPABILITY_PREATA = 0x200;
constexpr int WDC_CAPABILITY_WIDEREGS = 0x400;

/* DMA init flags, finish end modes and finish answers. */
constexpr int WDC_DMA_READ = 0x01;
constexpr int WDC_DMA_LBA48 = 0x04;
constexpr int WDC_DMAEND_END = 0;
constexpr int WDC_DMAEND_ABRT = 1;
constexpr int WDC_DMAEND_ABRT_QUIET = 2;
constexpr int WDC_DMAST_NOIRQ = 0x01;
constexpr int WDC_DMAST_ERR = 0x02;
constexpr int WDC_DMAST_UNDER = 0x04;

struct wdc_softc {
	struct ata_controller	sc_atac;
	struct wdc_channel_regs	*regs;
	int			cap;
	void			*dma_arg;
	int			(*dma_init)(void *, int, int, void *, size_t, int);
	void			(*dma_start)(void *, int, int);
	int			(*dma_finish)(void *, int, int, int);
	int			dma_status;
	void			(*select)(struct ata_channel *, int);
	void			(*irqack)(struct ata_channel *);
	void			(*reset)(struct ata_channel *, int);
	void			(*datain_pio)(struct ata_channel *, int, void *, size_t);
	void			(*dataout_pio)(struct ata_channel *, int, void *, size_t);
};

static inline struct wdc_softc *
chp_wdc(struct ata_channel *chp)
{
	return reinterpret_cast<struct wdc_softc *>(chp->ch_atac);
}

static inline struct wdc_channel_regs *
chp_regs(struct ata_channel *chp)
{
	return &chp_wdc(chp)->regs[chp->ch_channel];
}

/* Task-file access for the core and the transfer code above it. */
static inline uint8_t
wdc_read_reg(struct ata_channel *chp, int reg)
{
	struct wdc_channel_regs *r = chp_regs(chp);
	return bus_space_read_1(r->cmd_iot, r->cmd_iohs[reg], 0);
}

static inline void
wdc_write_reg(struct ata_channel *chp, int reg, uint8_t v)
{
	struct wdc_channel_regs *r = chp_regs(chp);
	bus_space_write_1(r->cmd_iot, r->cmd_iohs[reg], 0, v);
}

static inline void
wdc_write_ctl(struct ata_channel *chp, uint8_t v)
{
	struct wdc_channel_regs *r = chp_regs(chp);
	bus_space_write_1(r->ctl_iot, r->ctl_ioh, 0, v);
}

/* Answers of wdcwait: the channel thread was asked to wait on. */
constexpr int WDCWAIT_OK = 0;
constexpr int WDCWAIT_TOUT = -1;
constexpr int WDCWAIT_THR = 1;

/* Poll-flag argument of the reset operation. */
constexpr int RESET_POLL = 1;
constexpr int RESET_SLEEP = 0;

extern const struct ata_bustype wdc_ata_bustype;

void wdc_allocate_regs(struct wdc_softc *wdc);
void wdc_init_shadow_regs(struct ata_channel *chp);
int wdcprobe(struct ata_channel *chp);
int wdc_probe_channel(struct ata_channel *chp, int poll);
void wdc_probe_drives(struct ata_channel *chp);
void wdcattach(struct ata_channel *chp);
int wdcactivate(struct device *self, int act);
int wdcdetach(struct device *self, int flags);
int wdcintr(void *arg);
void wdctimeout(void *arg);
int wdcwait(struct ata_channel *chp, int mask, int bits, int timeout, int flags);
int wdc_dmawait(struct ata_channel *chp, struct ata_xfer *xfer, int timeout);
int wdcwait_reset(struct ata_channel *chp, int drv_mask, int poll);
void wdc_do_reset(struct ata_channel *chp, int poll);
int wdc_reset_and_check(struct ata_channel *chp, int poll);
void wdc_reset_channel(struct ata_channel *chp, int flags);
void wdc_reset_drive(struct ata_drive_datas *drvp, int flags);
void wdccommand(struct ata_channel *chp, uint8_t drive, uint8_t command, uint16_t cylin,
    uint8_t head, uint8_t sector, uint8_t count, uint8_t features);
void wdccommandext(struct ata_channel *chp, uint8_t drive, uint8_t command, uint64_t blkno,
    uint16_t count);
void wdccommandshort(struct ata_channel *chp, int drive, int command);
void wdcbit_bucket(struct ata_channel *chp, int size);
void wdcrestart(void *arg);
void wdc_report_error(struct ata_channel *chp, const char *msg);
int wdc_exec_command(struct ata_drive_datas *drvp, struct ata_cmd_request *cmd);
void wdc_pio_read(struct ata_channel *chp, int drive_flags, void *buf, size_t len);
void wdc_pio_write(struct ata_channel *chp, int drive_flags, void *buf, size_t len);
/* The ticks a wait of timeout milliseconds sleeps at most. */
int wdcwait_ticks(int timeout);

/* Of the ATA disk transfer code (ata_wdc.cc). */
int wdc_ata_bio(struct ata_drive_datas *drvp, struct ata_bio *ata_bio);
int wdc_ata_addref(struct ata_drive_datas *drvp);
void wdc_ata_delref(struct ata_drive_datas *drvp);
/* Of the ATAPI transport. */
void wdc_atapibus_attach(struct device *atabus);

KERNEL_END

#endif
