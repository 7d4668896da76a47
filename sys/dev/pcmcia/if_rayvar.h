/*
 * The Raylink driver's instance record, its command bits and the user parameter
 * request exchanged by SIOCSRAYPARAM and SIOCGRAYPARAM.
 */
#ifndef _DEV_PCMCIA_IF_RAYVAR_H_
#define _DEV_PCMCIA_IF_RAYVAR_H_

#include "kern/types.h"
#include "kern/callout.h"
#include "kern/device.h"
#include "machine/bus.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_media.h"
#include "dev/pcmcia/if_rayreg.h"

KERNEL_BEGIN

struct pcmcia_function;
struct mbuf;

/* A network name: its length and 32 name bytes. */
struct ray_nwid {
	uint8_t		len;
	uint8_t		name[32];
};
static_assert(sizeof(struct ray_nwid) == 33, "a network name record is 33 bytes");

/* A user parameter request. */
struct ray_param_request {
	uint32_t	r_failcause;
	uint8_t		r_paramid;
	uint8_t		r_len;
	uint8_t		r_data[256];
	uint8_t		r_pad[2];
};
static_assert(sizeof(struct ray_param_request) == 264, "ray_param_request is 264 bytes");

#define RAY_FAILCAUSE_EDEVSTOP	0x100	/* not running, or stopped under the request */
#define RAY_FAILCAUSE_WAITING	0x101

constexpr u_long SIOCSRAYPARAM = 0x80206939;
constexpr u_long SIOCGRAYPARAM = 0xc020693a;

/* Media words. */
#define RAY_MEDIA_ADHOC		0x184
#define RAY_MEDIA_INFRA		0x84
#define RAY_MEDIA_OPT_ADHOC	0x100

/* Modes. */
#define RAY_MODE_ADHOC		0
#define RAY_MODE_INFRA		1

/* Authentication states. */
#define RAY_AUTH_NONE		0
#define RAY_AUTH_WAITING	1
#define RAY_AUTH_AUTH		2
#define RAY_AUTH_NEEDED		3

/* Command bits of the running and scheduled masks. */
#define SCP_UPDATESUBCMD	0x0001
#define SCP_STARTASSOC		0x0002
#define SCP_REPORTPARAMS	0x0004
#define SCP_IFSTART		0x0008
#define SCP_UPD_STARTUP		0x0100
#define SCP_UPD_STARTJOIN	0x0200
#define SCP_UPD_PROMISC		0x0400
#define SCP_UPD_MCAST		0x0800
#define SCP_UPD_UPDATEPARAMS	0x1000
#define SCP_UPD_MASK		0xff00
#define SCP_TIMOCHECK_CMD_MASK	0x1d00	/* commands the check-CCS timer watches */

struct ray_softc {
	struct device	sc_dev;
	struct ether_common sc_ec;
	struct ifmedia	sc_media;
	struct pcmcia_function *sc_pf;
	void		*sc_ih;
	void		*sc_sdhook;
	void		*sc_pwrhook;
	int		sc_attached;
	int		sc_resetloopcnt;
	struct callout	sc_check_ccs_ch;
	struct callout	sc_check_scheduled_ch;
	struct callout	sc_reset_resetloop_ch;
	struct callout	sc_disable_ch;
	struct callout	sc_start_join_timo_ch;
	uint8_t		sc_ecf_startup[RAY_STARTUP_LEN];
	uint8_t		sc_startup_params[RAY_PARAMS_HEAD_LEN + RAY_PARAMS_TAIL_05];
	uint8_t		sc_ccsinuse[64];
	uint8_t		sc_bssid[ETHER_ADDR_LEN];
	uint8_t		sc_authid[ETHER_ADDR_LEN];
	struct ray_nwid	sc_cnwid;
	struct ray_nwid	sc_dnwid;
	uint8_t		sc_omode;
	uint8_t		sc_mode;
	uint8_t		sc_countrycode;
	int		sc_havenet;
	int		sc_txpad;
	uint8_t		sc_deftxrate;
	uint8_t		sc_authstate;
	int		sc_promisc;
	int		sc_running;
	int		sc_scheduled;
	int		sc_sched_armed;	/* check-scheduled timer armed */
	int		sc_ccs_armed;	/* check-CCS timer armed */
	int		sc_startccs;
	int		sc_startcmd;
	int		sc_intrcnt;
	struct ray_param_request *sc_repreq;
	struct ray_param_request *sc_updreq;
	bus_space_tag_t	sc_memt;
	bus_space_handle_t sc_memh;
};

extern struct cfattach ray_ca;

/* Debug output: the trace level and the dump switches (transmitted frames, card CCSs). */
extern int ray_debug;
extern int ray_debug_dump_tx;
extern int ray_debug_dump_rx;

typedef void (*ray_cmd_func_t)(struct ray_softc *);

/* Command blocks and the scheduler. */
int ray_alloc_ccs(struct ray_softc *sc, bus_size_t *ccsp, u_int cmd, int track);
void ray_free_ccs(struct ray_softc *sc, bus_size_t ccs);
int ray_cmd_issue(struct ray_softc *sc, bus_size_t ccs, int track);
int ray_simple_cmd(struct ray_softc *sc, u_int cmd, int track);
void ray_cmd_schedule(struct ray_softc *sc, int cmdf);
void ray_set_pending(struct ray_softc *sc, int cmdf);
void ray_cmd_cancel(struct ray_softc *sc, int cmdf);
void ray_cmd_ran(struct ray_softc *sc, int cmdf);
void ray_cmd_done(struct ray_softc *sc, int cmdf);
int ray_cmd_is_scheduled(struct ray_softc *sc, int cmdf);
int ray_cmd_is_running(struct ray_softc *sc, int cmdf);
void ray_check_scheduled(void *arg);
void ray_check_ccs(void *arg);
void ray_update_subcmd(struct ray_softc *sc);
int ray_intr(void *arg);
ray_cmd_func_t ray_ccs_done(struct ray_softc *sc, bus_size_t ccs);
ray_cmd_func_t ray_rccs_intr(struct ray_softc *sc, bus_size_t ccs);
void ray_reset_recover(struct ray_softc *sc);
int ray_card_enable(struct ray_softc *sc);
void ray_card_disable(struct ray_softc *sc);
int ray_card_init(struct ray_softc *sc);
void ray_card_stop(struct ray_softc *sc);
void ray_read_region(struct ray_softc *sc, bus_size_t off, void *p, size_t n);
void ray_write_region(struct ray_softc *sc, bus_size_t off, const void *p, size_t n);
int ray_ca_match(struct device *parent, struct cfdata *cf, void *aux);
void ray_ca_attach(struct device *parent, struct device *self, void *aux);
int ray_ca_detach(struct device *self, int flags);
int ray_ca_activate(struct device *self, int act);
struct pcmcia_config_table_entry;
int ray_ca_validate_config(struct pcmcia_config_table_entry *cfe);

/* Frames, network start and join, parameters and requests. */
void ray_if_start(struct ifnet *ifp);
void ray_intr_start(struct ray_softc *sc);
bus_size_t ray_alloc_tx_ccs(struct ray_softc *sc, size_t pktlen, u_int i, u_int pi);
u_int ray_find_free_tx_ccs(struct ray_softc *sc, u_int hint);
void ray_free_tx_ccs_chain(struct ray_softc *sc, u_int first);
void ray_recv(struct ray_softc *sc, bus_size_t ccs);
void ray_recv_auth(struct ray_softc *sc, const uint8_t *frame);
int ray_send_auth(struct ray_softc *sc, const uint8_t *dest, uint8_t auth_seq);
void ray_download_params(struct ray_softc *sc);
void ray_net_start_join(struct ray_softc *sc);
void ray_net_start_join_timeout(void *arg);
ray_cmd_func_t ray_net_start_join_done(struct ray_softc *sc, u_int cmd, bus_size_t ccs, u_int stat);
void ray_start_assoc_cmd(struct ray_softc *sc);
void ray_update_promisc_cmd(struct ray_softc *sc);
void ray_update_mcast_cmd(struct ray_softc *sc);
void ray_update_params_cmd(struct ray_softc *sc);
void ray_report_params_cmd(struct ray_softc *sc);
ray_cmd_func_t ray_update_params_done(struct ray_softc *sc, bus_size_t ccs, u_int stat);
int ray_user_update_params(struct ray_softc *sc, struct ray_param_request *pr);
int ray_user_report_params(struct ray_softc *sc, struct ray_param_request *pr);
int ray_ifioctl(struct ifnet *ifp, u_long cmd, void *data);
int ray_mediachange(struct ifnet *ifp);
void ray_mediastatus(struct ifnet *ifp, struct if_media_request *imr);

/* Debug output. */
#define HEXDF_NOCOMPRESS	0x1
#define HEXDF_NOOFFSET		0x2
#define HEXDF_NOASCII		0x4
void hexdump(const uint8_t *d, int len, int br, int div, int fl);
void ray_dump_mbuf(struct ray_softc *sc, struct mbuf *m);

KERNEL_END

#endif
