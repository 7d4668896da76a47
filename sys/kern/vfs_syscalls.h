/*
 * The file-system system calls: mounts and statistics, the name space, attributes and
 * positions, extended attributes. Argument records as the board passes them: 32-bit
 * words, user addresses as 32-bit words, 64-bit offsets on 8-byte boundaries.
 */
#ifndef _KERN_VFS_SYSCALLS_H_
#define _KERN_VFS_SYSCALLS_H_

#include "kern/types.h"

/* Gives the system-call entries and the helpers around them one shared set of declarations. An
   entry takes its arguments as an untyped pointer and casts it to one of the records here, so
   field order, widths and padding are a contract with the caller that the compiler cannot check.
   Calls with the same arguments may share a record, as the path and link forms of the attribute
   calls do. The prototypes are all produced from one name list, which gives them a common
   signature. */
KERNEL_BEGIN

struct file;
struct filedesc;
struct lookup_request;
struct lwp;
struct mount;
struct proc;
struct statvfs;
struct vnode;

/* As a parameter, the array in statvfs_encode decays to a pointer, so the compiler does not check
   this bound; the caller has to supply the full 2232 bytes. */
constexpr uint32_t STATVFS_RECORD = 2232;	/* the statistics record user space sees */

/* Encodes the statistics record for user space, field by field, little-endian. */
void statvfs_encode(const struct statvfs *sb, uint8_t out[STATVFS_RECORD]);

/* The open vnode file of a descriptor, with a use taken (9 closed or revoked, 22 other). */
int getvnode(struct filedesc *fdp, int fd, struct file **fpp);
int chdir_lookup(struct lookup_request *ndp, struct proc *p);
int dounmount(struct mount *mp, int flags, struct proc *p);
int dostatvfs(struct mount *mp, struct statvfs *sp, struct proc *p, int flags, int root);
void checkdirs(struct vnode *olddp);
void vfs_unmountall(struct proc *p);

/* User addresses stay uint32_t in these records so that the layout does not depend on the kernel's
   pointer width; uaddr_ptr() turns one into a pointer at the point of use. */
struct sys_open_args { uint32_t path; int32_t flags; int32_t mode; };
struct sys_link_args { uint32_t path; uint32_t link; };
struct sys_path_args { uint32_t path; };
struct sys_fd_args { int32_t fd; };
struct sys_mknod_args { uint32_t path; int32_t mode; int32_t dev; };
struct sys_path_mode_args { uint32_t path; int32_t mode; };
struct sys_fd_mode_args { int32_t fd; int32_t mode; };
struct sys_chown_args { uint32_t path; int32_t uid; int32_t gid; };
struct sys_fchown_args { int32_t fd; int32_t uid; int32_t gid; };
struct sys_mount_args { uint32_t type; uint32_t path; int32_t flags; uint32_t data; };
struct sys_unmount_args { uint32_t path; int32_t flags; };
struct sys_path_flags_args { uint32_t path; uint32_t flags; };
struct sys_fd_flags_args { int32_t fd; uint32_t flags; };
struct sys_symlink_args { uint32_t path; uint32_t link; };
struct sys_readlink_args { uint32_t path; uint32_t buf; uint32_t count; };
struct sys_umask_args { int32_t newmask; };
struct sys_rename_args { uint32_t from; uint32_t to; };
struct sys_utimes_args { uint32_t path; uint32_t tptr; };
struct sys_futimes_args { int32_t fd; uint32_t tptr; };
struct sys_quotactl_args { uint32_t path; int32_t cmd; int32_t uid; uint32_t arg; };
struct sys_getfh_args { uint32_t fname; uint32_t fhp; };
/* The first three words end at byte 12, so pad fills bytes 12 to 15 and offset starts at 16.
   Without the explicit word, an ABI that aligns int64_t to 4 would place offset at 12. */
struct sys_pread_args { int32_t fd; uint32_t buf; uint32_t nbyte; int32_t pad; int64_t offset; };
struct sys_pathconf_args { uint32_t path; int32_t name; };
/* A single word precedes the offset here, so pad takes bytes 4 to 7, offset starts at 8 and whence
   at 16. */
struct sys_lseek_args { int32_t fd; int32_t pad; int64_t offset; int32_t whence; };
struct sys_truncate_args { uint32_t path; int32_t pad; int64_t length; };
struct sys_ftruncate_args { int32_t fd; int32_t pad; int64_t length; };
struct sys_getdents_args { int32_t fd; uint32_t buf; uint32_t count; };
struct sys_stat_args { uint32_t path; uint32_t ub; };
struct sys_fhopen_args { uint32_t fhp; int32_t flags; };
struct sys_fhstat_args { uint32_t fhp; uint32_t sb; };
/* No pad is needed: fd and flags fill bytes 0 to 7, which puts start at 8 and length at 16. */
struct sys_fsync_range_args { int32_t fd; int32_t flags; int64_t start; int64_t length; };
struct sys_getvfsstat_args { uint32_t buf; uint32_t bufsize; int32_t flags; };
struct sys_statvfs1_args { uint32_t path; uint32_t buf; int32_t flags; };
struct sys_fstatvfs1_args { int32_t fd; uint32_t buf; int32_t flags; };
struct sys_fhstatvfs1_args { uint32_t fhp; uint32_t buf; int32_t flags; };
/* filename and attrname are optional; sys_extattrctl takes a zero address as absent and hands the
   file system a null pointer instead. */
struct sys_extattrctl_args { uint32_t path; int32_t cmd; uint32_t filename; int32_t attrnamespace; uint32_t attrname; };
/* Serves set and get, for both the file and the link entries. On a get, data == 0 asks for the
   size and nbytes is then ignored. */
struct sys_extattr_file_args { uint32_t path; int32_t attrnamespace; uint32_t attrname; uint32_t data; uint32_t nbytes; };
struct sys_extattr_fd_args { int32_t fd; int32_t attrnamespace; uint32_t attrname; uint32_t data; uint32_t nbytes; };
struct sys_extattr_delete_file_args { uint32_t path; int32_t attrnamespace; uint32_t attrname; };
struct sys_extattr_delete_fd_args { int32_t fd; int32_t attrnamespace; uint32_t attrname; };
struct sys_extattr_list_file_args { uint32_t path; int32_t attrnamespace; uint32_t data; uint32_t nbytes; };
struct sys_extattr_list_fd_args { int32_t fd; int32_t attrnamespace; uint32_t data; uint32_t nbytes; };

/* The list takes a macro as its parameter and applies it to each name, so it stays defined for
   further expansions while the one-off VX_VFS_DECL is removed after use. */
#define VX_VFS_SYSCALLS(X)						\
	X(open) X(link) X(unlink) X(chdir) X(fchdir) X(mknod) X(chmod)	\
	X(chown) X(mount) X(unmount) X(access) X(chflags) X(fchflags)	\
	X(sync) X(revoke) X(symlink) X(readlink) X(umask) X(chroot)	\
	X(fsync) X(fchown) X(fchmod) X(rename) X(mkfifo) X(mkdir)	\
	X(rmdir) X(utimes) X(quotactl) X(getfh) X(pread) X(pwrite)	\
	X(pathconf) X(lseek) X(truncate) X(ftruncate) X(undelete)	\
	X(futimes) X(fdatasync) X(__posix_rename) X(getdents) X(lchmod)	\
	X(lchown) X(lutimes) X(__stat13) X(__lstat13) X(__posix_chown)	\
	X(__posix_fchown) X(__posix_lchown) X(preadv) X(pwritev)	\
	X(fchroot) X(fhopen) X(fhstat) X(lchflags) X(fsync_range)	\
	X(getvfsstat) X(statvfs1) X(fstatvfs1) X(fhstatvfs1)		\
	X(extattrctl) X(extattr_set_file) X(extattr_get_file)		\
	X(extattr_delete_file) X(extattr_set_fd) X(extattr_get_fd)	\
	X(extattr_delete_fd) X(extattr_set_link) X(extattr_get_link)	\
	X(extattr_delete_link) X(extattr_list_fd) X(extattr_list_file)	\
	X(extattr_list_link)
/* Pastes the name after sys_, so X(open) declares sys_open and X(__stat13) declares sys___stat13,
   with the underscores kept. */
#define VX_VFS_DECL(n) int sys_##n(struct lwp *l, const void *v, register_t *retval);
VX_VFS_SYSCALLS(VX_VFS_DECL)
#undef VX_VFS_DECL

KERNEL_END

#endif
