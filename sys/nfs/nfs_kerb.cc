/*
 * Kerberos credentials of the client: full tickets from the mount's user-level
 * authenticator, and the nickname cache that lets later calls carry only a nickname.
 * There is no cipher in the system: timestamps go out as zeros and come back unchecked
 * beyond the clock skew.
 */
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/time.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfs_var.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsrv.h"

KERNEL_BEGIN

MALLOC_DEFINE(M_NFSUID, "NFS uid", "Nfs uid mapping structure");

namespace {

constexpr int NFS_KERBCLOCKSKEW = 300;	/* seconds a reply's timestamp may be off */
constexpr int NFS_KERBTTL = 1800;	/* seconds a nickname is used */
constexpr int NFS_NICKVERFMIN = 16;	/* the client's nickname verifier */

ListHead<nfsuid> *
uid_chain(struct nfsmount *nmp, uint32_t uid)
{
	return &nmp->nm_uidhashtbl[uid % NFS_KERBHASHSIZ];
}

} // namespace

int
nfs_getauth(struct nfsmount *nmp, struct nfsreq *rep, struct ucred *cred, char **auth_str,
    int *auth_len, char *verf_str, int *verf_len, void *key)
{
	struct proc *p = rep != nullptr ? rep->r_procp : nullptr;
	int error = 0;

	/* Taken before the hand-over, which then runs without sleeping. */
	char *text = static_cast<char *>(malloc(RPC_MAXDATA, M_TEMP, M_WAITOK));
	/* One request at a time is handed to the authenticator. */
	while ((nmp->nm_iflag & NFSMNT_WAITAUTH) == 0) {
		nmp->nm_iflag |= NFSMNT_WANTAUTH;
		(void)tsleep(&nmp->nm_authtype, PSOCK, "nfsauth1", 2 * hz);
		if ((error = nfs_sigintr(nmp, rep, p)) != 0) {
			nmp->nm_iflag &= ~NFSMNT_WANTAUTH;
			free(text, M_TEMP);
			return error;
		}
	}
	nmp->nm_iflag &= ~(NFSMNT_WAITAUTH | NFSMNT_WANTAUTH);
	*auth_str = text;
	nmp->nm_authstr = text;
	nmp->nm_authlen = RPC_MAXDATA;
	nmp->nm_verfstr = verf_str;
	nmp->nm_verflen = *verf_len;
	nmp->nm_authuid = cred->cr_uid;
	wakeup(&nmp->nm_authstr);

	while ((nmp->nm_iflag & NFSMNT_HASAUTH) == 0 && error == 0) {
		(void)tsleep(&nmp->nm_authlen, PSOCK, "nfsauth2", 2 * hz);
		error = nfs_sigintr(nmp, rep, p);
	}
	if (nmp->nm_iflag & NFSMNT_AUTHERR) {
		nmp->nm_iflag &= ~NFSMNT_AUTHERR;
		error = EAUTH;
	}
	if (error != 0) {
		free(*auth_str, M_TEMP);
		*auth_str = nullptr;
	} else {
		*auth_len = nmp->nm_authlen;
		*verf_len = nmp->nm_verflen;
		if (key != nullptr)
			memcpy(key, nmp->nm_key, sizeof nmp->nm_key);
	}
	/* A late answer must find no buffer of this caller to write into. */
	nmp->nm_authstr = nullptr;
	nmp->nm_verfstr = nullptr;
	nmp->nm_iflag &= ~NFSMNT_HASAUTH;
	nmp->nm_iflag |= NFSMNT_WAITAUTH;
	if (nmp->nm_iflag & NFSMNT_WANTAUTH) {
		nmp->nm_iflag &= ~NFSMNT_WANTAUTH;
		wakeup(&nmp->nm_authtype);
	}
	return error;
}

int
nfs_getnickauth(struct nfsmount *nmp, struct ucred *cred, char **auth_str, int *auth_len,
    char *verf_str, int verf_len)
{
	if (verf_len < NFS_NICKVERFMIN)
		panic("nfs_getnickauth verf too small");
	struct nfsuid *nuidp;
	for (nuidp = list_first(uid_chain(nmp, cred->cr_uid)); nuidp != nullptr;
	    nuidp = list_next(nuidp, &nfsuid::nu_hash))
		if (nuidp->nu_cr.cr_uid == cred->cr_uid)
			break;
	if (nuidp == nullptr || nuidp->nu_expire < time.tv_sec)
		return EACCES;

	tailq_remove(&nmp->nm_uidlruhead, nuidp, &nfsuid::nu_lru);
	tailq_insert_tail(&nmp->nm_uidlruhead, nuidp, &nfsuid::nu_lru);
	auto *nickp = static_cast<uint32_t *>(malloc(2 * NFSX_UNSIGNED, M_TEMP, M_WAITOK));
	nickp[0] = htonl(RPCAKN_NICKNAME);
	nickp[1] = htonl(nuidp->nu_nickname);
	*auth_str = reinterpret_cast<char *>(nickp);
	*auth_len = 2 * NFSX_UNSIGNED;

	/* Every timestamp sent is later than the one before, even within a microsecond. */
	struct timeval now;
	microtime(&now);
	struct timeval *ts = &nuidp->nu_timestamp;
	if (now.tv_sec > ts->tv_sec || (now.tv_sec == ts->tv_sec && now.tv_usec > ts->tv_usec)) {
		*ts = now;
	} else if (++ts->tv_usec >= 1000000) {
		ts->tv_usec = 0;
		ts->tv_sec++;
	}
	uint32_t verf[4] = {htonl(RPCAKN_NICKNAME), 0, 0, 0};
	memcpy(verf_str, verf, sizeof verf);
	return 0;
}

int
nfs_savenickauth(struct nfsmount *nmp, struct ucred *cred, int len, void *key,
    struct mbuf **mdp, caddr_t *dposp, struct mbuf *mrep)
{
	int error;
	if (len == 3 * NFSX_UNSIGNED) {
		uint32_t *tl;
		if ((error = nfsm_dissect(mdp, dposp, 3 * NFSX_UNSIGNED,
		    reinterpret_cast<caddr_t *>(&tl))) != 0) {
			m_freem(mrep);
			return error;
		}
		/* The stamp is any 32 bits: compared in 64 so that no difference overflows. */
		int64_t stamp = (int64_t)ntohl(tl[0]);
		struct timeval ktv;
		ktv.tv_usec = (suseconds_t)(ntohl(tl[1]) % 1000000u);
		uint32_t nick = ntohl(tl[2]);
		int64_t delta = (int64_t)time.tv_sec - stamp;
		if (delta < 0)
			delta = -delta;
		ktv.tv_sec = (time_t)stamp;
		if (cred != nullptr && delta <= NFS_KERBCLOCKSKEW) {
			struct nfsuid *nuidp;
			if (nmp->nm_numuids < NUIDHASH_MAX) {
				nuidp = static_cast<struct nfsuid *>(
				    malloc(sizeof(struct nfsuid), M_NFSUID, M_WAITOK | M_ZEROED));
				nmp->nm_numuids++;
			} else {
				nuidp = tailq_first(&nmp->nm_uidlruhead);
				list_remove(nuidp, &nfsuid::nu_hash);
				tailq_remove(&nmp->nm_uidlruhead, nuidp, &nfsuid::nu_lru);
			}
			nuidp->nu_flag = 0;
			memset(&nuidp->nu_cr, 0, sizeof nuidp->nu_cr);
			nuidp->nu_cr.cr_ref = 1;
			nuidp->nu_cr.cr_uid = cred->cr_uid;
			nuidp->nu_expire = time.tv_sec + NFS_KERBTTL;
			nuidp->nu_timestamp = ktv;
			nuidp->nu_nickname = nick;
			if (key != nullptr)
				memcpy(nuidp->nu_key, key, sizeof nuidp->nu_key);
			tailq_insert_tail(&nmp->nm_uidlruhead, nuidp, &nfsuid::nu_lru);
			list_insert_head(uid_chain(nmp, cred->cr_uid), nuidp, &nfsuid::nu_hash);
		}
		return 0;
	}
	if ((error = nfs_adv(mdp, dposp, nfsm_rndup(len), nfsm_left(*mdp, *dposp))) != 0) {
		m_freem(mrep);
		return error;
	}
	return 0;
}

/* Frees every nickname of a mount that goes away. */
void
nfs_freenickauth(struct nfsmount *nmp)
{
	struct nfsuid *nuidp;
	while ((nuidp = tailq_first(&nmp->nm_uidlruhead)) != nullptr) {
		tailq_remove(&nmp->nm_uidlruhead, nuidp, &nfsuid::nu_lru);
		list_remove(nuidp, &nfsuid::nu_hash);
		free(nuidp, M_NFSUID);
	}
	nmp->nm_numuids = 0;
}

KERNEL_END
