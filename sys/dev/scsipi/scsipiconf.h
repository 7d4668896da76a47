/*
 * The SCSI/ATAPI mid layer: transfers, peripherals, channels and adapters, the bus and
 * peripheral operation tables, and the routines peripheral drivers, bus layers and
 * adapter drivers call. Every list, count and flag here is changed at splbio.
 */
#ifndef _DEV_SCSIPI_SCSIPICONF_H_
#define _DEV_SCSIPI_SCSIPICONF_H_

#include <cstddef>
#include <cstdint>

#include "kern/callout.h"
#include "kern/cdefs.h"
#include "kern/device.h"
#include "kern/queue.h"

KERNEL_BEGIN

struct buf;
struct device;
struct proc;
struct scsipi_periph;
struct scsipi_channel;
struct scsipi_adapter;
struct disk_parms;
struct pool;
struct cdevsw;

/* xs_control */
#define XS_CTL_NOSLEEP			0x00000001
#define XS_CTL_POLL			0x00000002
#define XS_CTL_DISCOVERY		0x00000004
#define XS_CTL_ASYNC			0x00000008
#define XS_CTL_USERCMD			0x00000010
#define XS_CTL_SILENT			0x00000020
#define XS_CTL_IGNORE_NOT_READY		0x00000040
#define XS_CTL_IGNORE_MEDIA_CHANGE	0x00000080
#define XS_CTL_IGNORE_ILLEGAL_REQUEST	0x00000100
#define XS_CTL_SILENT_NODEV		0x00000200
#define XS_CTL_RESET			0x00000400
#define XS_CTL_DATA_IN			0x00001000
#define XS_CTL_DATA_OUT			0x00002000
#define XS_CTL_TARGET			0x00004000
#define XS_CTL_ESCAPE			0x00008000
#define XS_CTL_URGENT			0x00010000
#define XS_CTL_SIMPLE_TAG		0x00020000
#define XS_CTL_ORDERED_TAG		0x00040000
#define XS_CTL_HEAD_TAG			0x00080000
#define XS_CTL_THAW_PERIPH		0x00100000
#define XS_CTL_FREEZE_PERIPH		0x00200000
#define XS_CTL_DATA_ONSTACK		0x00400000
#define XS_CTL_REQSENSE			0x00800000
#define XS_CTL_TAGMASK	(XS_CTL_SIMPLE_TAG | XS_CTL_ORDERED_TAG | XS_CTL_HEAD_TAG)

/* xs_status */
#define XS_STS_DONE	0x00000001

/* xs_error */
enum scsipi_xfer_result : uint32_t {
	XS_NOERROR = 0,
	XS_SENSE = 1,
	XS_SHORTSENSE = 2,
	XS_DRIVER_STUFFUP = 3,
	XS_RESOURCE_SHORTAGE = 4,
	XS_SELTIMEOUT = 5,
	XS_TIMEOUT = 6,
	XS_BUSY = 7,
	XS_RESET = 8,
	XS_REQUEUE = 9,
};

/* SCSI status bytes and tag messages */
#define SCSI_OK			0x00
#define SCSI_CHECK		0x02
#define SCSI_QUEUE_FULL		0x28
#define MSG_SIMPLE_Q_TAG	0x20
#define MSG_HEAD_OF_Q_TAG	0x21
#define MSG_ORDERED_Q_TAG	0x22

/* Fixed-format sense data as kept in xs_sense. */
struct scsi_sense_data {
	uint8_t	response_code;		/* bit 7 information valid, bits 6-0 code */
	uint8_t	segment;
	uint8_t	flags;			/* filemark, EOM, ILI, sense key */
	uint8_t	info[4];
	uint8_t	extra_len;
	uint8_t	csi[4];
	uint8_t	asc;
	uint8_t	ascq;
	uint8_t	fru;
	uint8_t	sks[3];
	uint8_t	extra_bytes[14];
};
static_assert(sizeof(scsi_sense_data) == 32, "sense data is 32 bytes");

#define SSD_RCODE(x)		((x) & 0x7f)
#define SSD_RCODE_VALID		0x80
#define SSD_RCODE_CURRENT	0x70
#define SSD_RCODE_DEFERRED	0x71
#define SSD_SENSE_KEY(x)	((x) & 0x0f)
#define SSD_FILEMARK		0x80
#define SSD_EOM			0x40
#define SSD_ILI			0x20
#define SSD_SKSV		0x80

/* Sense keys */
#define SKEY_NO_SENSE		0x0
#define SKEY_RECOVERED_ERROR	0x1
#define SKEY_NOT_READY		0x2
#define SKEY_MEDIUM_ERROR	0x3
#define SKEY_HARDWARE_ERROR	0x4
#define SKEY_ILLEGAL_REQUEST	0x5
#define SKEY_UNIT_ATTENTION	0x6
#define SKEY_DATA_PROTECT	0x7
#define SKEY_BLANK_CHECK	0x8
#define SKEY_VENDOR_SPECIFIC	0x9
#define SKEY_COPY_ABORTED	0xa
#define SKEY_ABORTED_COMMAND	0xb
#define SKEY_EQUAL		0xc
#define SKEY_VOLUME_OVERFLOW	0xd
#define SKEY_MISCOMPARE		0xe

/* The ATAPI error byte in the low byte of the first sense word. */
#define ATAPI_SENSE_KEY(e)	(((e) >> 4) & 0x0f)
#define ATAPI_MCR		0x08
#define ATAPI_ABRT		0x04
#define ATAPI_EOM		0x02
#define ATAPI_ILI		0x01

struct scsipi_xfer {
	TailQEntry<scsipi_xfer>	xs_chan_link;
	TailQEntry<scsipi_xfer>	xs_periph_link;
	struct callout		xs_callout;
	uint32_t		xs_control;
	volatile uint32_t	xs_status;
	struct scsipi_periph	*xs_periph;
	int32_t			xs_retries;
	int32_t			xs_requeue_count;
	int32_t			xs_timeout;		/* milliseconds */
	uint8_t			*xs_cmd;
	int32_t			xs_cmdlen;
	uint8_t			*xs_data;
	int32_t			xs_datalen;
	int32_t			xs_resid;
	uint32_t		xs_error;		/* scsipi_xfer_result */
	struct buf		*xs_bp;
	union {
		struct scsi_sense_data	scsi_sense;
		uint32_t		atapi_sense;	/* the drive's error word */
	} xs_sense;
	uint8_t			xs_scsi_status;
	uint8_t			xs_tag_type;
	uint8_t			xs_tag_id;
	alignas(4) uint8_t	xs_cmdstore[16];
};

/* periph_flags */
#define PERIPH_REMOVABLE	0x0001
#define PERIPH_MEDIA_LOADED	0x0002
#define PERIPH_WAITING		0x0004
#define PERIPH_OPEN		0x0008
#define PERIPH_WAITDRAIN	0x0010
#define PERIPH_GROW_OPENINGS	0x0020
#define PERIPH_MODE_VALID	0x0040
#define PERIPH_RECOVERING	0x0080
#define PERIPH_RECOVERY_ACTIVE	0x0100
#define PERIPH_KEEP_LABEL	0x0200
#define PERIPH_SENSE		0x0400
#define PERIPH_UNTAG		0x0800

/* periph_cap, periph_mode */
#define PERIPH_CAP_RELADR	0x0004
#define PERIPH_CAP_WIDE32	0x0008
#define PERIPH_CAP_WIDE16	0x0010
#define PERIPH_CAP_DRQ_MASK	0x0060	/* ATAPI: the drive's command-DRQ type */
#define PERIPH_CAP_SYNC		0x0080
#define PERIPH_CAP_LINKCMDS	0x0100
#define PERIPH_CAP_TQING	0x0200
#define PERIPH_CAP_SFTRESET	0x0400
#define PERIPH_CAP_CMD16	0x0800
#define PERIPH_CAP_DT		0x1000
#define PERIPH_CAP_QAS		0x2000
#define PERIPH_CAP_IUS		0x4000

/* periph_quirks */
#define PQUIRK_NOSYNC		0x00000002
#define PQUIRK_NOWIDE		0x00000004
#define PQUIRK_NOTAG		0x00000008
#define PQUIRK_NOLUNS		0x00000010
#define PQUIRK_FORCELUNS	0x00000020
#define PQUIRK_NOSYNCCACHE	0x00000100
#define PQUIRK_LITTLETOC	0x00000400
#define PQUIRK_NOCAPACITY	0x00000800
#define PQUIRK_NOTUR		0x00001000
#define PQUIRK_NOSENSE		0x00004000
#define PQUIRK_ONLYBIG		0x00008000
#define PQUIRK_NOBIGMODESENSE	0x00040000
#define PQUIRK_CAP_SYNC		0x00080000
#define PQUIRK_CAP_WIDE16	0x00100000
#define PQUIRK_CAP_NODT		0x00200000

#define PERIPH_NTAGWORDS	8
#define SCSIPI_CHAN_PERIPH_BUCKETS	16

struct scsipi_periphsw {
	int	(*psw_error)(struct scsipi_xfer *);
	void	(*psw_start)(struct scsipi_periph *);
	int	(*psw_async)(struct scsipi_periph *, int, void *);
	void	(*psw_done)(struct scsipi_xfer *, int);
};

struct scsipi_periph {
	struct device		*periph_dev;
	struct scsipi_channel	*periph_channel;
	ListEntry<scsipi_periph>	periph_hash_link;
	const struct scsipi_periphsw	*periph_switch;
	int32_t			periph_openings;
	int32_t			periph_active;
	int32_t			periph_sent;
	uint32_t		periph_mode;
	int32_t			periph_period;
	int32_t			periph_offset;
	uint8_t			periph_type;
	uint32_t		periph_cap;
	uint32_t		periph_quirks;
	uint32_t		periph_flags;
	uint32_t		periph_dbflags;
	int32_t			periph_target;
	int32_t			periph_lun;
	int32_t			periph_version;
	int32_t			periph_qfreeze;
	uint32_t		periph_freetags[PERIPH_NTAGWORDS];
	TailQHead<scsipi_xfer>	periph_xferq;
	struct callout		periph_callout;
	struct scsipi_xfer	*periph_xscheck;
};

/* bustype_type */
#define SCSIPI_BUSTYPE_SCSI	0
#define SCSIPI_BUSTYPE_ATAPI	1

struct scsipi_bus_ops {
	uint32_t	bustype_type;
	void		(*bustype_cmd)(struct scsipi_xfer *);
	int		(*bustype_interpret_sense)(struct scsipi_xfer *);
	void		(*bustype_printaddr)(struct scsipi_periph *);
	void		(*bustype_kill_pending)(struct scsipi_periph *);
};

/* chan_flags */
#define SCSIPI_CHAN_OPENINGS	0x1
#define SCSIPI_CHAN_CANGROW	0x2
#define SCSIPI_CHAN_NOSETTLE	0x4
#define SCSIPI_CHAN_TACTIVE	0x8

/* chan_tflags */
#define SCSIPI_CHANT_SHUTDOWN	0x1
#define SCSIPI_CHANT_CALLBACK	0x2
#define SCSIPI_CHANT_KICK	0x4
#define SCSIPI_CHANT_GROWRES	0x8

struct scsipi_channel {
	const struct scsipi_bus_ops	*chan_bustype;
	const char		*chan_name;
	struct scsipi_adapter	*chan_adapter;
	ListHead<scsipi_periph>	chan_periphtab[SCSIPI_CHAN_PERIPH_BUCKETS];
	int32_t			chan_channel;
	uint32_t		chan_flags;
	int32_t			chan_openings;
	int32_t			chan_max_periph;
	int32_t			chan_ntargets;
	int32_t			chan_nluns;
	int32_t			chan_id;
	uint32_t		chan_defquirks;
	struct proc		*chan_thread;
	uint32_t		chan_tflags;
	int32_t			chan_qfreeze;
	TailQHead<scsipi_xfer>	chan_queue;
	TailQHead<scsipi_xfer>	chan_complete;
	void			(*chan_callback)(struct scsipi_channel *, void *);
	void			*chan_callback_arg;
	void			(*chan_init_cb)(struct scsipi_channel *, void *);
	void			*chan_init_cb_arg;
};

/* adapt_flags */
#define SCSIPI_ADAPT_POLL_ONLY	0x1

/* adapt_request verbs */
enum scsipi_adapter_req {
	ADAPTER_REQ_RUN_XFER = 0,
	ADAPTER_REQ_GROW_RESOURCES = 1,
	ADAPTER_REQ_SET_XFER_MODE = 2,
};

struct scsipi_inquiry_pattern;

struct scsipi_adapter {
	struct device	*adapt_dev;
	int32_t		adapt_nchannels;
	int32_t		adapt_refcnt;
	int32_t		adapt_openings;
	int32_t		adapt_max_periph;
	uint32_t	adapt_flags;
	void		(*adapt_request)(struct scsipi_channel *, scsipi_adapter_req, void *);
	void		(*adapt_minphys)(struct buf *);
	int		(*adapt_ioctl)(struct scsipi_channel *, unsigned long, void *, int,
			    struct proc *);
	int		(*adapt_enable)(struct device *, int);
	int		(*adapt_getgeom)(struct scsipi_periph *, struct disk_parms *, unsigned long);
	int		(*adapt_accesschk)(struct scsipi_periph *, struct scsipi_inquiry_pattern *);
};

/* scsipi_async_event codes */
enum scsipi_async_event_t {
	ASYNC_EVENT_MAX_OPENINGS = 0,
	ASYNC_EVENT_XFER_MODE = 1,
	ASYNC_EVENT_RESET = 2,
};

struct scsipi_max_openings {
	int32_t	mo_target;
	int32_t	mo_lun;		/* -1: every LUN */
	int32_t	mo_openings;
};

struct scsipi_xfer_mode {
	int32_t	xm_target;
	int32_t	xm_mode;
	int32_t	xm_period;
	int32_t	xm_offset;
};

/* Peripheral device types (INQUIRY byte 0 bits 4-0) and the removable flag of patterns. */
#define T_DIRECT	0x00
#define T_SEQUENTIAL	0x01
#define T_PRINTER	0x02
#define T_PROCESSOR	0x03
#define T_WORM		0x04
#define T_CDROM		0x05
#define T_SCANNER	0x06
#define T_OPTICAL	0x07
#define T_CHANGER	0x08
#define T_COMM		0x09
#define T_ENCLOSURE	0x0d
#define T_SIMPLE_DIRECT	0x0e
#define T_NODEVICE	0x1f
#define T_FIXED		0
#define T_REMOV		1

/* Inquiry pattern: a quirk row's key, the attach arguments' identity, driver matching. */
struct scsipi_inquiry_pattern {
	uint8_t		type;
	int32_t		removable;
	const char	*vendor;
	const char	*product;
	const char	*revision;
};

struct scsi_quirk_inquiry_pattern {
	struct scsipi_inquiry_pattern	pattern;
	uint32_t			quirks;
};

struct scsipibus_attach_args {
	struct scsipi_periph		*sa_periph;
	struct scsipi_inquiry_pattern	sa_inqbuf;
	const uint8_t			*sa_inqptr;
	int				sa_version;	/* SCSI: INQUIRY byte 2 */
};

/* Printable identity strings of an attach (vendor, product, revision). */
struct scsipi_ident_text {
	char	vendor[41];
	char	product[41];
	char	revision[17];
};

/* Bus device state. */
constexpr int SCSIBUSF_OPEN = 0x1;
struct scsibus_softc {
	struct device		sc_dev;
	struct scsipi_channel	*sc_channel;
	int			sc_flags;
};
struct atapibus_softc {
	struct device		sc_dev;
	struct scsipi_channel	*sc_channel;
};

/* The ATAPI host: its adapter and how it identifies a drive. */
struct atapibus_softc;
struct atapi_adapter {
	struct scsipi_adapter	_generic;
	void			(*atapi_probe_drive)(struct atapibus_softc *, int target);
};

constexpr int SCSIPI_XFER_POOL_PRIME = 27;
constexpr int SCSIPI_MAX_CMDLEN = 16;

/* The pool of transfers; created by the first scsipi_channel_init. */
extern struct pool scsipi_xfer_pool;
extern bool scsipi_xfer_pool_ready;

/* Bucket of (target, LUN) in chan_periphtab. */
unsigned int scsipi_chan_periph_hash(uint64_t target, uint64_t lun);

/* Peripheral drivers */
int scsipi_command(struct scsipi_periph *, const uint8_t *cmd, int cmdlen, uint8_t *data,
    int datalen, int retries, int timeout, struct buf *bp, uint32_t flags);
struct scsipi_xfer *scsipi_get_xs(struct scsipi_periph *, uint32_t flags);
void scsipi_put_xs(struct scsipi_xfer *);
int scsipi_execute_xs(struct scsipi_xfer *);
void scsipi_wait_drain(struct scsipi_periph *);
void scsipi_kill_pending(struct scsipi_periph *);
void scsipi_periph_freeze(struct scsipi_periph *, int count);
void scsipi_periph_thaw(struct scsipi_periph *, int count);
int scsipi_adapter_addref(struct scsipi_adapter *);
void scsipi_adapter_delref(struct scsipi_adapter *);
struct scsipi_periph *scsipi_lookup_periph(struct scsipi_channel *, int target, int lun);

/* Adapter drivers */
void scsipi_done(struct scsipi_xfer *);
void scsipi_async_event(struct scsipi_channel *, int event, void *arg);
void scsipi_channel_freeze(struct scsipi_channel *, int count);
void scsipi_channel_thaw(struct scsipi_channel *, int count);
void scsipi_channel_timed_thaw(void *chan);
void scsipi_periph_timed_thaw(void *periph);
int scsipi_thread_call_callback(struct scsipi_channel *,
    void (*fn)(struct scsipi_channel *, void *), void *arg);

/* Bus layers */
int scsipi_channel_init(struct scsipi_channel *);
void scsipi_channel_shutdown(struct scsipi_channel *);
struct scsipi_periph *scsipi_alloc_periph(int malloc_flags);
void scsipi_free_periph(struct scsipi_periph *);
void scsipi_insert_periph(struct scsipi_channel *, struct scsipi_periph *);
void scsipi_remove_periph(struct scsipi_channel *, struct scsipi_periph *);
int scsipi_target_detach(struct scsipi_channel *, int target, int lun, int flags);

/* The mid layer's inner steps, exported for the completion thread and the tests. */
int scsipi_enqueue(struct scsipi_xfer *);
void scsipi_run_queue(struct scsipi_channel *);
int scsipi_complete(struct scsipi_xfer *);
void scsipi_completion_thread(void *chan);
void scsipi_create_completion_thread(void *chan);
/* One pass of the completion thread's loop: what it found to do. */
enum scsipi_thread_pass { SCSIPI_PASS_IDLE, SCSIPI_PASS_SERVED, SCSIPI_PASS_SHUTDOWN };
scsipi_thread_pass scsipi_completion_thread_pass(struct scsipi_channel *);

/* Common commands and transfer modes */
int scsipi_test_unit_ready(struct scsipi_periph *, uint32_t flags);
int scsipi_inquire(struct scsipi_periph *, uint8_t *inqbuf, uint32_t flags);
int scsipi_prevent(struct scsipi_periph *, int type, uint32_t flags);
int scsipi_start(struct scsipi_periph *, int type, uint32_t flags);
/* A disk's first open: TEST UNIT READY, and a unit that is not ready started (a unit that
 * cannot be started keeps the first answer). */
int scsipi_ready_at_open(struct scsipi_periph *, uint32_t silent);
int scsipi_mode_sense(struct scsipi_periph *, int byte2, int page, uint8_t *data, int len,
    uint32_t flags, int retries, int timeout);
int scsipi_mode_sense_big(struct scsipi_periph *, int byte2, int page, uint8_t *data, int len,
    uint32_t flags, int retries, int timeout);
int scsipi_mode_select(struct scsipi_periph *, int byte2, uint8_t *data, int len,
    uint32_t flags, int retries, int timeout);
int scsipi_mode_select_big(struct scsipi_periph *, int byte2, uint8_t *data, int len,
    uint32_t flags, int retries, int timeout);
uint64_t scsipi_size(struct scsipi_periph *, uint32_t flags);
int scsi_change_def(struct scsipi_periph *, uint32_t flags);
void scsipi_set_xfer_mode(struct scsipi_channel *, int target, int immed);
void scsipi_print_xfer_mode(struct scsipi_periph *);
int scsipi_sync_period_to_factor(int period);
int scsipi_sync_factor_to_period(int factor);
int scsipi_sync_factor_to_freq(int factor);

#define SSS_START	0x01
#define SSS_LOEJ	0x02
#define PR_PREVENT	0x01
#define PR_ALLOW	0x00

/* Bus operations, sense interpretation and text */
extern const struct scsipi_bus_ops scsi_bustype;
void scsi_scsipi_cmd(struct scsipi_xfer *);
void atapi_scsipi_cmd(struct scsipi_xfer *);
void scsi_print_addr(struct scsipi_periph *);
void atapi_print_addr(struct scsipi_periph *);
void scsi_kill_pending(struct scsipi_periph *);
int scsipi_interpret_sense(struct scsipi_xfer *);
int atapi_interpret_sense(struct scsipi_xfer *);
void scsipi_print_sense(struct scsipi_xfer *, int verbosity);
void scsipi_print_sense_data(const struct scsi_sense_data *, int verbosity);
const char *scsipi_decode_sense(const void *sense, int kind);
void scsipi_print_cdb(const uint8_t *cmd);

/* Rows of the ASC/ASCQ text table, closed by a row with a null text. */
struct scsipi_asc_text {
	uint8_t		asc;
	uint8_t		ascq;
	const char	*text;
};
extern const struct scsipi_asc_text scsipi_asc_table[];
extern const char *const scsipi_sense_key_names[16];

/* Matching */
const void *scsipi_inqmatch(const struct scsipi_inquiry_pattern *inqbuf, const void *base,
    size_t nmatches, size_t matchsize, int *bestpriority);
void scsipi_strvis(char *dst, int dlen, const uint8_t *src, int slen);
const char *scsipi_dtype(int type);
extern const struct scsi_quirk_inquiry_pattern scsi_quirk_patterns[];
extern const size_t scsi_quirk_patterns_count;
extern const struct scsi_quirk_inquiry_pattern atapi_quirk_patterns[];
extern const size_t atapi_quirk_patterns_count;

/* Buses */
int scsiprint(void *aux, const char *pnp);
int atapiprint(void *aux, const char *pnp);
int scsi_probe_bus(struct scsibus_softc *, int target, int lun);
int atapi_probe_bus(struct atapibus_softc *, int target);
struct device *atapi_probe_device(struct atapibus_softc *, int target,
    struct scsipi_periph *, struct scsipibus_attach_args *);
extern struct cfattach scsibus_ca;
extern struct cfattach atapibus_ca;
extern const struct cdevsw scsibus_cdevsw;

/* Pass-through */
void scsipi_user_done(struct scsipi_xfer *);
int scsipi_do_ioctl(struct scsipi_periph *, uint32_t dev, unsigned long cmd, void *addr,
    int flag, struct proc *p);

/* The peripheral's address prefix in front of its messages. */
static inline void
scsipi_printaddr(struct scsipi_periph *periph)
{
	(*periph->periph_channel->chan_bustype->bustype_printaddr)(periph);
}

/* Openings a peripheral driver gives each peripheral at attach. */
static inline int32_t
scsipi_periph_max_openings(const struct scsipi_channel *chan)
{
	return (chan->chan_flags & SCSIPI_CHAN_OPENINGS) ? chan->chan_max_periph
	    : chan->chan_adapter->adapt_max_periph;
}

KERNEL_END

#endif
