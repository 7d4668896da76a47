/* The open-file records kern.file and kern.file2 export, and their handlers. */
#ifndef _KERN_DESCRIP_EXPORT_H_
#define _KERN_DESCRIP_EXPORT_H_

#include "kern/sysctl.h"
#include "kern/types.h"

KERNEL_BEGIN

struct file;
struct proc;

constexpr size_t FILE_RECORD_SIZE = 56;		/* kern.file: the record as held */
constexpr size_t FILE_EXPORT_SIZE = 120;	/* kern.file2 */

void file_record_encode(const struct file *fp, uint8_t out[FILE_RECORD_SIZE]);
/* p null: the all-files listing, without process id, descriptor and its flags. */
void file_export_encode(const struct file *fp, const struct proc *p, int fd,
    uint32_t fdflags, uint8_t out[FILE_EXPORT_SIZE]);
/* The vnode layer's words of a vnode file's record (offsets 72 to 103). */
void file_export_vnode(const struct file *fp, uint8_t out[FILE_EXPORT_SIZE]);

int sysctl_kern_file(SYSCTLFN_PROTO);
int sysctl_kern_file2(SYSCTLFN_PROTO);

KERNEL_END

#endif
