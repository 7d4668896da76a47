/*
 * Error numbers of the system-call error space. User programs rely on the values.
 * On the host the kernel's values replace the host C library's in files that include
 * both, so tests compare against the kernel's numbers.
 */
#ifndef _KERN_ERRNO_H_
#define _KERN_ERRNO_H_

#undef EPERM
#define EPERM            1    /* Operation not permitted */
#undef ENOENT
#define ENOENT           2    /* No such file or directory */
#undef ESRCH
#define ESRCH            3    /* No such process */
#undef EINTR
#define EINTR            4    /* Interrupted system call */
#undef EIO
#define EIO              5    /* Input/output error */
#undef ENXIO
#define ENXIO            6    /* Device not configured */
#undef E2BIG
#define E2BIG            7    /* Argument list too long */
#undef ENOEXEC
#define ENOEXEC          8    /* Exec format error */
#undef EBADF
#define EBADF            9    /* Bad file descriptor */
#undef ECHILD
#define ECHILD           10   /* No child processes */
#undef EDEADLK
#define EDEADLK          11   /* Resource deadlock avoided */
#undef ENOMEM
#define ENOMEM           12   /* Cannot allocate memory */
#undef EACCES
#define EACCES           13   /* Permission denied */
#undef EFAULT
#define EFAULT           14   /* Bad address */
#undef ENOTBLK
#define ENOTBLK          15   /* Block device required */
#undef EBUSY
#define EBUSY            16   /* Device busy */
#undef EEXIST
#define EEXIST           17   /* File exists */
#undef EXDEV
#define EXDEV            18   /* Cross-device link */
#undef ENODEV
#define ENODEV           19   /* Operation not supported by device */
#undef ENOTDIR
#define ENOTDIR          20   /* Not a directory */
#undef EISDIR
#define EISDIR           21   /* Is a directory */
#undef EINVAL
#define EINVAL           22   /* Invalid argument */
#undef ENFILE
#define ENFILE           23   /* Too many open files in system */
#undef EMFILE
#define EMFILE           24   /* Too many open files */
#undef ENOTTY
#define ENOTTY           25   /* Inappropriate ioctl for device */
#undef ETXTBSY
#define ETXTBSY          26   /* Text file busy */
#undef EFBIG
#define EFBIG            27   /* File too large */
#undef ENOSPC
#define ENOSPC           28   /* No space left on device */
#undef ESPIPE
#define ESPIPE           29   /* Illegal seek */
#undef EROFS
#define EROFS            30   /* Read-only file system */
#undef EMLINK
#define EMLINK           31   /* Too many links */
#undef EPIPE
#define EPIPE            32   /* Broken pipe */
#undef EDOM
#define EDOM             33   /* Numerical argument out of domain */
#undef ERANGE
#define ERANGE           34   /* Result too large */
#undef EAGAIN
#define EAGAIN           35   /* Resource temporarily unavailable */
#undef EINPROGRESS
#define EINPROGRESS      36   /* Operation now in progress */
#undef EALREADY
#define EALREADY         37   /* Operation already in progress */
#undef ENOTSOCK
#define ENOTSOCK         38   /* Socket operation on non-socket */
#undef EDESTADDRREQ
#define EDESTADDRREQ     39   /* Destination address required */
#undef EMSGSIZE
#define EMSGSIZE         40   /* Message too long */
#undef EPROTOTYPE
#define EPROTOTYPE       41   /* Protocol wrong type for socket */
#undef ENOPROTOOPT
#define ENOPROTOOPT      42   /* Protocol not available */
#undef EPROTONOSUPPORT
#define EPROTONOSUPPORT  43   /* Protocol not supported */
#undef ESOCKTNOSUPPORT
#define ESOCKTNOSUPPORT  44   /* Socket type not supported */
#undef EOPNOTSUPP
#define EOPNOTSUPP       45   /* Operation not supported */
#undef EPFNOSUPPORT
#define EPFNOSUPPORT     46   /* Protocol family not supported */
#undef EAFNOSUPPORT
#define EAFNOSUPPORT     47   /* Address family not supported by protocol family */
#undef EADDRINUSE
#define EADDRINUSE       48   /* Address already in use */
#undef EADDRNOTAVAIL
#define EADDRNOTAVAIL    49   /* Can't assign requested address */
#undef ENETDOWN
#define ENETDOWN         50   /* Network is down */
#undef ENETUNREACH
#define ENETUNREACH      51   /* Network is unreachable */
#undef ENETRESET
#define ENETRESET        52   /* Network dropped connection on reset */
#undef ECONNABORTED
#define ECONNABORTED     53   /* Software caused connection abort */
#undef ECONNRESET
#define ECONNRESET       54   /* Connection reset by peer */
#undef ENOBUFS
#define ENOBUFS          55   /* No buffer space available */
#undef EISCONN
#define EISCONN          56   /* Socket is already connected */
#undef ENOTCONN
#define ENOTCONN         57   /* Socket is not connected */
#undef ESHUTDOWN
#define ESHUTDOWN        58   /* Can't send after socket shutdown */
#undef ETOOMANYREFS
#define ETOOMANYREFS     59   /* Too many references: can't splice */
#undef ETIMEDOUT
#define ETIMEDOUT        60   /* Operation timed out */
#undef ECONNREFUSED
#define ECONNREFUSED     61   /* Connection refused */
#undef ELOOP
#define ELOOP            62   /* Too many levels of symbolic links */
#undef ENAMETOOLONG
#define ENAMETOOLONG     63   /* File name too long */
#undef EHOSTDOWN
#define EHOSTDOWN        64   /* Host is down */
#undef EHOSTUNREACH
#define EHOSTUNREACH     65   /* No route to host */
#undef ENOTEMPTY
#define ENOTEMPTY        66   /* Directory not empty */
#undef EPROCLIM
#define EPROCLIM         67   /* Too many processes */
#undef EUSERS
#define EUSERS           68   /* Too many users */
#undef EDQUOT
#define EDQUOT           69   /* Disc quota exceeded */
#undef ESTALE
#define ESTALE           70   /* Stale NFS file handle */
#undef EREMOTE
#define EREMOTE          71   /* Too many levels of remote in path */
#undef EBADRPC
#define EBADRPC          72   /* RPC struct is bad */
#undef ERPCMISMATCH
#define ERPCMISMATCH     73   /* RPC version wrong */
#undef EPROGUNAVAIL
#define EPROGUNAVAIL     74   /* RPC prog. not avail */
#undef EPROGMISMATCH
#define EPROGMISMATCH    75   /* Program version wrong */
#undef EPROCUNAVAIL
#define EPROCUNAVAIL     76   /* Bad procedure for program */
#undef ENOLCK
#define ENOLCK           77   /* No locks available */
#undef ENOSYS
#define ENOSYS           78   /* Function not implemented */
#undef EFTYPE
#define EFTYPE           79   /* Inappropriate file type or format */
#undef EAUTH
#define EAUTH            80   /* Authentication error */
#undef ENEEDAUTH
#define ENEEDAUTH        81   /* Need authenticator */
#undef EIDRM
#define EIDRM            82   /* Identifier removed */
#undef ENOMSG
#define ENOMSG           83   /* No message of desired type */
#undef EOVERFLOW
#define EOVERFLOW        84   /* Value too large to be stored in data type */
#undef EILSEQ
#define EILSEQ           85   /* Illegal byte sequence */
#undef ENOTSUP
#define ENOTSUP          86   /* Not supported */
#undef ECANCELED
#define ECANCELED        87   /* Operation canceled */
#undef EBADMSG
#define EBADMSG          88   /* Bad or corrupt message */
#undef ENODATA
#define ENODATA          89   /* No message available */
#undef ENOSR
#define ENOSR            90   /* No STREAM resources */
#undef ENOSTR
#define ENOSTR           91   /* Not a STREAM */
#undef ETIME
#define ETIME            92   /* STREAM ioctl timeout */
#undef ENOATTR
#define ENOATTR          93   /* Attribute not found */
#undef EWOULDBLOCK
#define EWOULDBLOCK      EAGAIN /* Operation would block */
#undef ELAST
#define ELAST            93

/* Kernel-internal results; never seen by user programs. */
#undef ERESTART
#define ERESTART         (-3) /* restart the system call */
#undef EJUSTRETURN
#define EJUSTRETURN      (-2) /* return, registers already set */
#undef EPASSTHROUGH
#define EPASSTHROUGH     (-4) /* pass the ioctl to the next layer */
#undef EDUPDESC
#define EDUPDESC         (-5) /* open: duplicate the descriptor the device names */
#undef EMOVEDESC
#define EMOVEDESC        (-6) /* open: move the descriptor a cloning device made */

#endif
