/*
 * Directory indexes ($I30): name comparison, which names are shown, the lookup through
 * the B-tree (with a full scan when the collation disagrees), listing by entry number,
 * and the UTF-8 hooks. Entries are checked before they are read; descent is capped.
 */
#include "fs/ntfs/ntfs_inode.h"
#include "fs/unicode/unicode.h"
#include "kern/errno.h"
#include "kern/namei.h"
#include "kern/systm.h"
#include "kern/vnode_if.h"

// Resolves names in an NTFS directory and enumerates its entries. Lookup and listing both pin the
// ntnode and its resident index root, copy one node at a time into a heap buffer, and walk it with
// ntfs_iecheck ahead of each entry read. Lookup folds case through uname_compare, descends by sort
// order, then falls back to visiting the nodes one after another, and finally turns the matching
// entry into a vnode. Listing ignores the tree order: it reads the root, then the blocks marked in
// the index bitmap, and keeps its position in the fnode so that the next call can resume there.
KERNEL_BEGIN

MALLOC_DEFINE(M_NTFSDIR, "NTFS dir", "NTFS dir buffer");

// Decodes one character and moves cursor and remaining past it. uname_compare depends on that
// movement to reach the end of the name.
uint16_t
ntfs_utf8_wget(const char **cursor, size_t *remaining)
{
	return utf8_decode_char(cursor, remaining);
}

size_t
ntfs_utf8_wput(char *out, size_t room, uint16_t c)
{
	return utf8_encode_char(out, room, c);
}

// Both operands are widened to int first, so the difference stays within -65535 to 65535 and its
// sign is a valid ordering.
int
ntfs_utf8_wcmp(uint16_t a, uint16_t b)
{
	return int(a) - int(b);
}

namespace {

// Orders a stored little-endian UTF-16 name of usize 16-bit units against a UTF-8 name of namelen
// bytes; the sign tells whether the stored name sorts after (positive) or before (negative). A
// name that is a prefix of the other sorts first: stored "ab" against "abc" gives -1, stored "abc"
// against "ab" gives 1.
int
uname_compare(struct ntfsmount *ntmp, const uint8_t *uname, size_t usize, const char *name,
    size_t namelen, bool fold)
{
	const char *cur = name;
	size_t left = namelen;
	for (size_t i = 0; i < usize; i++) {
		if (left == 0)
			return 1;
		uint16_t a = ntfs_le16(uname + 2 * i);
		uint16_t b = ntfs_utf8_wget(&cur, &left);
		// Only the low byte picks the table slot, so the resulting order can differ from the one
		// the volume was sorted by. Without a table the comparison is exact even when folding was
		// asked for.
		if (fold && ntmp->ntm_upcase != nullptr) {
			a = ntmp->ntm_upcase[a & 0xff];
			b = ntmp->ntm_upcase[b & 0xff];
		}
		int r = ntfs_utf8_wcmp(a, b);
		if (r != 0)
			return r;
	}
	return left == 0 ? 0 : -1;
}

} // namespace

int
ntfs_uname_cmp(struct ntfsmount *ntmp, const uint8_t *uname, size_t usize, const char *name,
    size_t namelen)
{
	return uname_compare(ntmp, uname, usize, name, namelen, false);
}

int
ntfs_uname_casecmp(struct ntfsmount *ntmp, const uint8_t *uname, size_t usize,
    const char *name, size_t namelen)
{
	return uname_compare(ntmp, uname, usize, name, namelen, true);
}

// Says whether an entry appears in listings. A DOS name is hidden because the same file also
// carries a long name, and showing both would list it twice. Lookup doesn't call this, so a hidden
// short name can still be opened.
int
ntfs_isnamepermitted(struct ntfsmount *ntmp, const uint8_t *ie)
{
	if (ntmp->ntm_flag & NTFS_MFLAG_ALLNAMES)
		return 1;
	switch (ie[NTFS_IE_NAMETYPE]) {
	case NTFS_NS_POSIX:
	case NTFS_NS_WIN32:
	case NTFS_NS_WIN32DOS:
		return 1;
	case NTFS_NS_DOS:
		return 0;
	default:
		printf("ntfs_isnamepermitted: WARNING! Unknown file name type: %d\n",
		    ie[NTFS_IE_NAMETYPE]);
		return 0;
	}
}

namespace {

/* The suffix after a name's colon: the attribute type and an allocated stream name. */
int
ntfs_lookup_attrname(struct ntfsmount *ntmp, const char *sys, size_t len, uint32_t *type,
    char **namep)
{
	*namep = nullptr;
	// An empty suffix leaves *type as it was, so the caller must preset it.
	if (len == 0)
		return 0;
	const char *stream = sys;
	size_t slen = len;
	if (sys[0] == '$') {
		size_t tlen = 0;
		// For "$DATA:foo" tlen stops at 5, the stream starts at offset 6 and slen is 9 - 5 - 1 =
		// 3. For "$DATA" alone slen is 0 and the type comes from the table.
		while (tlen < len && sys[tlen] != ':')
			tlen++;
		int i;
		// The lengths must agree before the bytes are compared, so a mere prefix of a defined type
		// name doesn't match.
		for (i = 0; i < ntmp->ntm_adnum; i++)
			if (ntmp->ntm_ad[i].ad_namelen == tlen &&
			    memcmp(ntmp->ntm_ad[i].ad_name, sys, tlen) == 0)
				break;
		if (i == ntmp->ntm_adnum)
			return ENOENT;
		*type = ntmp->ntm_ad[i].ad_type;
		stream = tlen < len ? sys + tlen + 1 : sys + len;
		slen = tlen < len ? len - tlen - 1 : 0;
	}
	// The copy is NUL-terminated for the caller's strcmp, and the caller must free it from M_TEMP.
	if (slen > 0) {
		*namep = static_cast<char *>(malloc(slen + 1, M_TEMP, M_WAITOK));
		memcpy(*namep, stream, slen);
		(*namep)[slen] = 0;
		*type = NTFS_A_DATA;
	}
	return 0;
}

/* Where the full scan goes on: an offset in a node (0: its first entry). */
struct frame {
	size_t off;
	uint64_t vcn;
	int depth;	/* 0: the root */
};

/* 0 a match, 2 the entry sorts after the name (the descent stops), 1 go on. */
int
entry_cmp(struct ntfsmount *ntmp, const uint8_t *ie, const char *fname, size_t fnamelen)
{
	const uint8_t *nm = ie + NTFS_IE_NAME;
	size_t nl = ie[NTFS_IE_NAMELEN];
	// The folded comparison comes first whatever the mount flags say, since the descent follows
	// the folded order. The exact comparison below only decides between names that fold alike.
	int r = ntfs_uname_casecmp(ntmp, nm, nl, fname, fnamelen);
	if (r > 0)
		return 2;
	if (r < 0)
		return 1;
	// POSIX names stay case-sensitive even on a case-insensitive mount. A name differing only in
	// case returns 1 rather than 2, because the exact spelling may still follow it.
	if (ie[NTFS_IE_NAMETYPE] == NTFS_NS_POSIX || !(ntmp->ntm_flag & NTFS_MFLAG_CASEINS))
		return ntfs_uname_cmp(ntmp, nm, nl, fname, fnamelen) == 0 ? 0 : 1;
	return 0;
}

/* Reads index block vcn of the directory's allocation attribute into buf. */
int
read_block(struct ntfsmount *ntmp, struct ntnode *ip, uint64_t byteoff, uint8_t *buf,
    size_t blsize, size_t *first)
{
	int error = ntfs_readattr(ntmp, ip, NTFS_A_INDX, "$I30", off_t(byteoff), blsize, buf,
	    nullptr);
	if (error)
		return error;
	// The fixups put back the real last bytes of each sector and check the block's magic, so they
	// must run before any entry in the block is parsed.
	error = ntfs_procfixups(&ntmp->ntm_bootfile, NTFS_BLOCKMAGIC, buf, blsize);
	if (error)
		return error;
	if (ntfs_ibfirst(buf, blsize, first) < 0)
		return EIO;
	return 0;
}

} // namespace

// On success *vpp holds a referenced vnode; on failure it is left untouched. A name of the form
// file:suffix is split at the first colon, and only the part before it is searched for in the
// index.
int
ntfs_ntlookupfile(struct ntfsmount *ntmp, struct vnode *vp, struct name_component *cnp,
    struct vnode **vpp)
{
	struct fnode *fp = VTOF(vp);
	struct ntnode *ip = FTONT(fp);
	struct ntvattr *vap;
	ntfs_ntget(ip);
	int error = ntfs_ntvattrget(ntmp, ip, NTFS_A_INDXROOT, "$I30", 0, &vap);
	// The root must be resident, because the code below copies it straight from va_datap.
	if (error || (vap->va_flag & NTFS_AF_INRUN)) {
		if (error == 0)
			ntfs_ntvattrrele(vap);
		ntfs_ntput(ip);
		return ENOTDIR;
	}
	const char *fname = cnp->name_ptr;
	size_t fnamelen = cnp->name_len;
	const char *sys = nullptr;
	size_t syslen = 0;
	for (size_t i = 0; i < fnamelen; i++)
		if (fname[i] == ':') {
			sys = fname + i + 1;
			syslen = fnamelen - i - 1;
			fnamelen = i;
			break;
		}
	// The length is tested before the block size is read out of the value, and again below so that
	// a short root fails with EIO.
	uint32_t blsize = vap->va_datalen >= NTFS_IR_FIRST ? ntfs_le32(vap->va_datap + NTFS_IR_BLOCKSIZE) : 0;
	if (vap->va_datalen < NTFS_IR_FIRST || blsize < 512 || blsize > 65536) {
		ntfs_ntvattrrele(vap);
		ntfs_ntput(ip);
		return EIO;
	}
	// One buffer serves both the root and the index blocks, so it takes the larger of the two
	// sizes.
	size_t bufsize = blsize > vap->va_datalen ? blsize : vap->va_datalen;
	auto *buf = static_cast<uint8_t *>(malloc(bufsize, M_TEMP, M_WAITOK));
	uint64_t csize = ntfs_cntob(ntmp);
	const uint8_t *match = nullptr;
	size_t size, off;
	/* The B-tree descent by the low-byte upcase order first. */
	size = vap->va_datalen;
	memcpy(buf, vap->va_datap, size);
	off = NTFS_IR_FIRST;
	for (int depth = 0;; ) {
		const uint8_t *stop = nullptr;
		for (;;) {
			int len = ntfs_iecheck(buf, size, off);
			if (len < 0) {
				error = EIO;
				goto out;
			}
			const uint8_t *ie = buf + off;
			if (ntfs_ieflags(ie) & NTFS_IEFLAG_LAST) {
				stop = ie;
				break;
			}
			int r = entry_cmp(ntmp, ie, fname, fnamelen);
			if (r == 0) {
				match = ie;
				goto found;
			}
			if (r == 2) {
				stop = ie;
				break;
			}
			off += size_t(len);
		}
		// With no child below the stopping entry, the sorted search has failed, but that isn't
		// final: the full scan follows.
		if (!(ntfs_ieflags(stop) & NTFS_IEFLAG_SUBNODE))
			break;
		if (++depth > NTFS_MAXINDEXDEPTH) {
			error = EIO;
			goto out;
		}
		// The child number is fetched from buf as an argument, before read_block overwrites the
		// node that holds it.
		error = read_block(ntmp, ip, ntfs_iechild(stop) * csize, buf, blsize, &off);
		if (error)
			goto out;
		size = blsize;
	}
	/* Then every node, in case the volume's collation differs from ours. */
	{
		// This stack replaces recursion. The enclosing braces let the earlier jumps to the exit
		// labels bypass these initialized variables, which C++ would otherwise reject.
		struct frame frames[NTFS_MAXINDEXDEPTH];
		int nframes = 0;
		frames[nframes++] = {NTFS_IR_FIRST, 0, 0};
		/* A sound tree reads each node once and its parent again per child; child
		 * pointers that repeat or loop would otherwise multiply the reads. */
		uint64_t reads = 0, maxreads = 2;
		struct ntvattr *iavap;
		if (ntfs_ntvattrget(ntmp, ip, NTFS_A_INDX, "$I30", 0, &iavap) == 0) {
			// An allocation of 16384 bytes in 4096-byte blocks allows 2 * (4 + 1) = 10 reads, the
			// 1 being the root. Without an allocation the limit stays at 2.
			maxreads = 2 * (uint64_t(iavap->va_datalen) / blsize + 1);
			ntfs_ntvattrrele(iavap);
		}
		while (nframes > 0) {
			struct frame f = frames[--nframes];
			if (++reads > maxreads) {
				error = EIO;
				goto out;
			}
			if (f.vcn == 0 && f.depth == 0) {
				size = vap->va_datalen;
				memcpy(buf, vap->va_datap, size);
			} else {
				size_t first;
				error = read_block(ntmp, ip, f.vcn * csize, buf, blsize, &first);
				if (error)
					goto out;
				size = blsize;
				if (f.off == 0)
					f.off = first;
			}
			off = f.off;
			for (;;) {
				int len = ntfs_iecheck(buf, size, off);
				if (len < 0) {
					error = EIO;
					goto out;
				}
				const uint8_t *ie = buf + off;
				uint32_t fl = ntfs_ieflags(ie);
				if (!(fl & NTFS_IEFLAG_LAST) && entry_cmp(ntmp, ie, fname, fnamelen) == 0) {
					match = ie;
					goto found;
				}
				if (fl & NTFS_IEFLAG_SUBNODE) {
					// Up to two frames are pushed below, so room for both is required up front.
					if (f.depth + 1 > NTFS_MAXINDEXDEPTH ||
					    nframes + 2 > NTFS_MAXINDEXDEPTH) {
						error = EIO;
						goto out;
					}
					// The rest of this node is pushed before the child, so the child is popped and
					// scanned first. The node has to be read again later because the child reuses
					// buf. The last entry has nothing after it to resume.
					if (!(fl & NTFS_IEFLAG_LAST))
						frames[nframes++] = {off + size_t(len), f.vcn, f.depth};
					frames[nframes++] = {0, ntfs_iechild(ie), f.depth + 1};
					break;
				}
				if (fl & NTFS_IEFLAG_LAST)
					break;
				off += size_t(len);
			}
		}
		error = ENOENT;
		goto out;
	}
found:
	error = 0;
out:
	// match points into buf, so buf must not be freed until the entry's fields have been copied.
	if (error == 0 && match != nullptr) {
		uint32_t attrtype = NTFS_A_DATA;
		char *attrname = nullptr;
		error = ntfs_lookup_attrname(ntmp, sys != nullptr ? sys : "", syslen, &attrtype, &attrname);
		if (error == 0) {
			uint32_t ino = ntfs_le32(match + NTFS_IE_INO);
			// The entry names the very attribute vp stands for, so vp gets another reference
			// instead of a second exclusive lock request through ntfs_vgetex.
			if (ino == ip->i_number && attrtype == fp->f_attrtype &&
			    ((attrname == nullptr && fp->f_attrname == nullptr) ||
			    (attrname != nullptr && fp->f_attrname != nullptr &&
			    strcmp(attrname, fp->f_attrname) == 0))) {
				vref(vp);
				*vpp = vp;
			} else {
				struct vnode *nvp;
				error = ntfs_vgetex(vp->v_mount, ino, attrtype, attrname, LK_REQ_EXCLUSIVE,
				    VG_DONTLOADIN | VG_DONTVALIDFN, cnp->proc, &nvp);
				if (error == 0) {
					struct fnode *nfp = VTOF(nvp);
					// An fnode that is already valid keeps its own values; only a new one is
					// filled from the index entry, which saves loading the file's record here.
					if (!(nfp->f_flag & FN_VALID)) {
						nfp->f_fflag = ntfs_le32(match + NTFS_IE_FFLAGS);
						nfp->f_pnumber = ntfs_le32(match + NTFS_IE_PARENT);
						for (int i = 0; i < 4; i++)
							nfp->f_times[i] = ntfs_le64(match + NTFS_IE_TIMES + 8 * i);
						bool dir = (nfp->f_fflag & NTFS_FFLAG_DIR) &&
						    nfp->f_attrtype == NTFS_A_DATA && nfp->f_attrname == nullptr;
						nvp->v_type = dir ? VDIR : VREG;
						// The sizes in an index entry describe the unnamed data stream. Any other
						// attribute has to be measured by ntfs_filesize.
						if (nfp->f_attrtype == NTFS_A_DATA && nfp->f_attrname == nullptr) {
							nfp->f_size = ntfs_le64(match + NTFS_IE_SIZE);
							nfp->f_allocated = ntfs_le64(match + NTFS_IE_ALLOC);
							nfp->f_flag |= FN_PRELOADED;
						} else {
							error = ntfs_filesize(ntmp, nfp, &nfp->f_size,
							    &nfp->f_allocated);
							if (error) {
								vput(nvp);
								nvp = nullptr;
							}
						}
					}
					if (error == 0)
						*vpp = nvp;
				}
			}
		}
		if (attrname != nullptr)
			free(attrname, M_TEMP);
	}
	free(buf, M_TEMP);
	ntfs_ntvattrrele(vap);
	ntfs_ntput(ip);
	return error;
}

// Returns the num-th permitted entry, counting from 0. Past the end it returns 0 with *riep null.
// The entry lies in f_dirblbuf, so it must be used before the next call on this fnode overwrites
// it.
int
ntfs_ntreaddir(struct ntfsmount *ntmp, struct fnode *fp, uint32_t num, const uint8_t **riep)
{
	struct ntnode *ip = FTONT(fp);
	struct ntvattr *vap, *bmvap = nullptr, *iavap = nullptr;
	uint8_t *bmp = nullptr;
	size_t bmlen = 0;
	*riep = nullptr;
	ntfs_ntget(ip);
	int error = ntfs_ntvattrget(ntmp, ip, NTFS_A_INDXROOT, "$I30", 0, &vap);
	if (error) {
		ntfs_ntput(ip);
		return ENOTDIR;
	}
	if ((vap->va_flag & NTFS_AF_INRUN) || vap->va_datalen < NTFS_IR_FIRST) {
		ntfs_ntvattrrele(vap);
		ntfs_ntput(ip);
		return EIO;
	}
	uint32_t blsize = ntfs_le32(vap->va_datap + NTFS_IR_BLOCKSIZE);
	if (blsize < 512 || blsize > 65536) {
		ntfs_ntvattrrele(vap);
		ntfs_ntput(ip);
		return EIO;
	}
	if (fp->f_dirblbuf == nullptr) {
		fp->f_dirblsz = blsize > vap->va_datalen ? blsize : vap->va_datalen;
		fp->f_dirblbuf = static_cast<uint8_t *>(malloc(fp->f_dirblsz, M_NTFSDIR, M_WAITOK));
	}
	uint32_t cpbl = 1;
	bool blocks = (vap->va_datap[NTFS_IR_FLAGS] & NTFS_IRFLAG_INDXALLOC) != 0;
	if (blocks) {
		error = ntfs_ntvattrget(ntmp, ip, NTFS_A_INDXBITMAP, "$I30", 0, &bmvap);
		if (error) {
			error = ENOTDIR;
			goto out;
		}
		bmlen = bmvap->va_datalen;
		// An empty bitmap still gets a one-byte buffer, which avoids a zero-size allocation.
		bmp = static_cast<uint8_t *>(malloc(bmlen ? bmlen : 1, M_TEMP, M_WAITOK));
		size_t init;
		error = ntfs_readattr_plain(ntmp, ip, NTFS_A_INDXBITMAP, "$I30", 0, bmlen, bmp, &init,
		    nullptr);
		if (error)
			goto out;
		error = ntfs_ntvattrget(ntmp, ip, NTFS_A_INDX, "$I30", 0, &iavap);
		if (error) {
			error = ENOTDIR;
			goto out;
		}
		// Rounds up to whole clusters: a 4096-byte block on 1024-byte clusters gives 4, and on
		// 4096-byte clusters 1.
		cpbl = uint32_t((blsize + ntfs_cntob(ntmp) - 1) / ntfs_cntob(ntmp));
	}
	{
		uint32_t attrnum, blnum, off, cnum;
		// Resumes at the entry returned last. With 4 saved and 5 wanted, that entry is read again,
		// counted, and the next permitted one is returned. Asking for the same or an earlier
		// number restarts at the root.
		if (fp->f_lastdnum != 0 && fp->f_lastdnum < num) {
			attrnum = fp->f_lastdattr;
			blnum = fp->f_lastdblnum;
			off = fp->f_lastdoff;
			cnum = fp->f_lastdnum;
		} else {
			attrnum = NTFS_A_INDXROOT;
			blnum = 0;
			off = NTFS_IR_FIRST;
			cnum = 0;
		}
		uint8_t *buf = fp->f_dirblbuf;
		/* An allocation can grow no more blocks than its length holds. */
		uint64_t nblocks = iavap != nullptr ? iavap->va_datalen / (uint64_t(cpbl) * ntfs_cntob(ntmp)) : 0;
		for (;;) {
			size_t size;
			if (attrnum == NTFS_A_INDXROOT) {
				size = vap->va_datalen;
				memcpy(buf, vap->va_datap, size);
				if (off == 0)
					off = NTFS_IR_FIRST;
			} else {
				size = blsize;
				size_t first;
				error = read_block(ntmp, ip, uint64_t(blnum) * cpbl * ntfs_cntob(ntmp), buf,
				    blsize, &first);
				if (error)
					goto out;
				if (off == 0)
					off = uint32_t(first);
			}
			for (;;) {
				int len = ntfs_iecheck(buf, size, off);
				if (len < 0) {
					error = EIO;
					goto out;
				}
				const uint8_t *ie = buf + off;
				if (ntfs_ieflags(ie) & NTFS_IEFLAG_LAST)
					break;
				if (ntfs_isnamepermitted(ntmp, ie)) {
					if (cnum >= num) {
						fp->f_lastdattr = attrnum;
						fp->f_lastdblnum = blnum;
						fp->f_lastdoff = off;
						fp->f_lastdnum = cnum;
						*riep = ie;
						goto out;
					}
					cnum++;
				}
				off += uint32_t(len);
			}
			if (!blocks)
				break;
			uint32_t next = attrnum == NTFS_A_INDXROOT ? 0 : blnum + 1;
			// Skips blocks not in use. Block 10 is bit 2 of byte 1, and a block beyond the end of
			// the bitmap counts as unused.
			while (next < nblocks && (next / 8 >= bmlen || !(bmp[next / 8] & (1 << (next % 8)))))
				next++;
			if (next >= nblocks)
				break;
			attrnum = NTFS_A_INDX;
			blnum = next;
			off = 0;
		}
		// The end was reached, so the saved position is dropped and the next call starts from the
		// root.
		fp->f_lastdnum = 0;
	}
out:
	if (iavap != nullptr)
		ntfs_ntvattrrele(iavap);
	if (bmvap != nullptr)
		ntfs_ntvattrrele(bmvap);
	if (bmp != nullptr)
		free(bmp, M_TEMP);
	ntfs_ntvattrrele(vap);
	ntfs_ntput(ip);
	return error;
}

KERNEL_END
