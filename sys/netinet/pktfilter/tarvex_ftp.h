/*
 * The FTP proxy of address translation: its settings, the per-connection record with the
 * two line-buffered control streams, and its operations for the proxy table.
 */
#ifndef _NETINET_PKTFILTER_TARVEX_FTP_H_
#define _NETINET_PKTFILTER_TARVEX_FTP_H_

#include "netinet/pktfilter/tarvex_proxy.h"

KERNEL_BEGIN

constexpr int FTP_BUFSZ = 120;
constexpr int FTPXY_C_PASV = 1000;

/* A rewrite made in a segment, made again when the segment is sent again. */
constexpr int FTP_REPLAY = 4;
constexpr int FTP_REPLAYLEN = 64;
struct ftp_rewrite {
	int		fr_off, fr_oldlen, fr_nlen;
	char		fr_text[FTP_REPLAYLEN];
};

/* One side's stream: unread data from ftps_rd to ftps_wr of the line buffer. */
struct ftp_stream {
	int		ftps_rd, ftps_wr;
	struct ifnet	*ftps_ifp;
	uint32_t	ftps_seq[2];	/* where the next segment should start; just past the last */
	int		ftps_len;
	int		ftps_junk;	/* 0 a valid line, 1 junk, 2 incomplete */
	int		ftps_cmds;	/* client: FTPXY_C_PASV after PASV; server: the last code */
	char		ftps_buf[FTP_BUFSZ];
	/* The last segment taken, from its first byte to just past its last, and what was done to it. */
	uint32_t	ftps_rseq, ftps_rend;
	int		ftps_rvalid;	/* a segment was taken */
	int		ftps_rres;	/* its handler result */
	int		ftps_nrw;	/* its rewrites; -1 when more than could be kept */
	struct ftp_rewrite ftps_rw[FTP_REPLAY];
};

struct ftp_session {
	int		ftp_login;	/* 1 at the start, 0 logged in */
	int		ftp_expect;	/* the server's next reply counts for the login */
	struct ftp_stream ftp_side[2];	/* [0] the client's commands, [1] the server's replies */
};

extern int ippr_ftp_pasvonly, ippr_ftp_insecure, ippr_ftp_pasvrdr, ippr_ftp_forcepasv;
extern int ippr_ftp_debug, ftp_proxy_init;
extern struct fr_rule ftp_proxy_rule;

int ippr_ftp_init(void);
void ippr_ftp_fini(void);
int ippr_ftp_new(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_ftp_in(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
int ippr_ftp_out(struct fr_pktinfo *pi, struct ap_session *aps, struct nat_session *nat);
/*
 * Opens the NAT session and state entry (under rule) of a connection a proxy saw announced,
 * from src:sport to dst:dport as the packet path would see its first SYN; lookflags,
 * nflags and stflags as the lookup, nat_new and fr_addstate take them. Nothing is made
 * when the lookup (sport, lookup_dport) finds one; that one is refreshed when asked.
 */
/*
 * Replaces len bytes at payload offset off by nlen bytes of line, moving what follows; the
 * IP total length, pk_dlen and pk_plen follow. payload is the chain offset of the payload.
 * 0, or -1 when the chain could not take it.
 */
int ippr_payload_rewrite(struct fr_pktinfo *pi, int payload, int off, int len, const char *line,
    int nlen);
void ippr_open_conn(struct fr_pktinfo *pi, struct nat_session *nat, struct fr_rule *rule, bool refresh,
    uint16_t sport, uint16_t lookup_dport, uint16_t dport, uint32_t src, uint32_t dst,
    uint32_t lookflags, uint32_t nflags, uint32_t stflags);

KERNEL_END

#endif
