/*
 * Directory entries and the directory routines the inode operations share: lookup, the
 * entry writers, the consistency reports, the emptiness and ancestry tests.
 */
#ifndef _UFS_UFS_DIR_H_
#define _UFS_UFS_DIR_H_

#include "kern/types.h"

KERNEL_BEGIN

struct buf;
struct inode;
struct name_component;
struct ucred;
struct vnode;

constexpr int DIR_BLOCK_SIZE = 512;
constexpr int DIR_MAXNAMLEN = 255;
constexpr uint8_t DT_WHITEOUT = 14;
constexpr uint32_t WHITEOUT_INO = 1;

/* One entry as stored; only the bytes its record length covers belong to it. */
struct direct {
	uint32_t	entry_inode;	/* 0 unused, 1 whiteout */
	uint16_t	entry_reclen;
	uint8_t		entry_type;	/* old format: the name length's low byte */
	uint8_t		entry_namelen;	/* old format: the name length's high byte */
	char		entry_name[DIR_MAXNAMLEN + 1];
};
static_assert(sizeof(struct direct) == 264);

/* The room an entry needs for a name of n bytes: header, name, NUL, padding to 4. */
constexpr uint32_t
dir_size_needed(uint32_t n)
{
	return 8 + ((n + 4) & ~3u);
}
static_assert(dir_size_needed(1) == 12 && dir_size_needed(3) == 12 && dir_size_needed(4) == 16 &&
    dir_size_needed(255) == 264);

/* The name length as the directory's layout stores it. */
inline int
dir_namlen(bool types, const struct direct *ep)
{
	return types ? ep->entry_namelen : ep->entry_type;
}

/* The first block's "." and ".." as mkdir writes them and checkpath reads them. */
struct dirtemplate {
	uint32_t	dot_ino;
	int16_t		dot_reclen;
	uint8_t		dot_type, dot_namlen;
	char		dot_name[4];
	uint32_t	dotdot_ino;
	int16_t		dotdot_reclen;
	uint8_t		dotdot_type, dotdot_namlen;
	char		dotdot_name[4];
};
static_assert(sizeof(struct dirtemplate) == 24);

/* While non-zero lookup checks every entry it passes. */
extern int dirchk;

int ufs_lookup(void *);
int ufs_access(void *);
void ufs_dirbad(struct inode *ip, int64_t offset, const char *how);
int ufs_dirbadentry(struct vnode *dvp, const struct direct *ep, int entryoffsetinblock);
bool ufs_dir_entry_ok(struct vnode *dvp, const char *blk, int64_t off);
void ufs_makedirentry(struct inode *ip, struct name_component *cnp, struct direct *newdirp);
int ufs_direnter(struct vnode *dvp, struct vnode *tvp, struct direct *dirp,
    struct name_component *cnp, struct buf *newdirbp);
int ufs_dirremove(struct vnode *dvp, struct inode *ip, uint32_t flags, bool isrmdir);
/* isrmdir: 0 for a file; for a directory 1, or its new parent's number when it moves. */
int ufs_dirrewrite(struct inode *dp, struct inode *oip, uint32_t newinum, int newtype,
    int isrmdir, uint32_t iflags);
int ufs_dirempty(struct inode *ip, uint32_t parentino, struct ucred *cred);
int ufs_checkpath(struct inode *source, struct inode *target, struct ucred *cred);
/* Old-format entries as readdir hands them out: the name length in byte 7, type 0. */
int ufs_dirent_swap_old(char *buf, size_t len);
/* The whole entries of [begin, end) from directory offset start: the offset past each. */
int ufs_dirent_cookies(const char *begin, const char *end, off_t start, off_t *cookies);

/* The soft-dependency and snapshot hooks the directory writers call (in ffs). */
int softdep_setup_directory_add(struct buf *bp, struct inode *dp, int64_t diroffset,
    uint32_t newinum, struct buf *newdirbp, int isnewblk);
void softdep_change_directoryentry_offset(struct inode *dp, char *base, char *oldloc,
    char *newloc, int entrysize);
void softdep_setup_remove(struct buf *bp, struct inode *dp, struct inode *ip, bool isrmdir);
void softdep_setup_directory_change(struct buf *bp, struct inode *dp, struct inode *ip,
    uint32_t newinum, int isrmdir);
int softdep_setup_directory_move(struct inode *ip);
void ffs_snapgone(struct inode *ip);

KERNEL_END

#endif
