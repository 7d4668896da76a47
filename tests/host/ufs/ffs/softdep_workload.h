// The crash workload shared by the crash tests: a seeded mix of name-space and data
// calls by several actors on a soft-dependency (or synchronous-metadata) mount over the
// recording, reordering disk; then the images a crash after any number of landed writes
// would leave, each checked by the image checker (leaks allowed), with the files whose
// fsync had returned before the cut found with their contents, and at a sample of cuts
// the image mounted again, used, synced and unmounted without a new error or a changed
// leak. How the actors take turns is the test's: `drive`.
#ifndef TESTS_HOST_UFS_FFS_SOFTDEP_WORKLOAD_H
#define TESTS_HOST_UFS_FFS_SOFTDEP_WORKLOAD_H

#include "softdep_world.h"

#include <algorithm>
#include <map>
#include <random>

namespace sdcrash {

using namespace sdworld;


struct Layout {
	const char *name;
	bool ufs2;
	uint32_t block, frag;
};

inline constexpr Layout kLayouts[] = {
    {"UFS1 4K/4K", false, 4096, 4096},
    {"UFS1 8K/2K", false, 8192, 2048},
    {"UFS1 8K/1K", false, 8192, 1024},
    {"UFS2 4K/4K", true, 4096, 4096},
    {"UFS2 8K/2K", true, 8192, 2048},
    {"UFS2 8K/1K", true, 8192, 1024},
};

/* A file whose fsync returned when `from` writes had landed, untouched until `until`. */
struct Claim {
	std::string path, data;
	int from, until;
	uint32_t ino, dir;
};

constexpr int kActors = 3;

/* The rounds this process runs: a failure replays only from the same first round, since
 * what earlier runs leave in the kernel's tables steers later ones. */
inline std::string g_rounds = "1-3";

/* Leaks a crash may leave and a later mount must neither mend nor add to. */
inline bool
kept_leak(const ffstool::Finding &f)
{
	return f.severity == ffstool::Severity::leak &&
	    (f.code == "CG_FREE_LEAK" || f.code == "CG_INODE_LEAK" || f.code == "INO_UNREFERENCED" ||
		f.code == "INO_LINKS_HIGH");
}

inline std::set<std::string>
kept_leaks(const ffstool::CheckResult &r)
{
	std::set<std::string> out;
	for (auto &f : r.findings)
		if (kept_leak(f))
			out.insert(f.line());
	return out;
}

inline std::string
parent_of(const std::string &p)
{
	size_t s = p.rfind('/');
	return s == 0 ? "/" : p.substr(0, s);
}

inline bool
within(const std::string &a, const std::string &b)
{
	return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
}

class Crash : public SdWorld {
protected:
	std::mt19937_64 rng;
	std::map<std::string, char> tree;	/* what the workload made: f, d, l */
	std::map<std::string, std::string> data;
	std::vector<Claim> claims;
	std::vector<std::string> history;
	int serial = 0;
	std::string where;			/* layout and seed, for a failure's replay */
	/* Findings the mount's write order does not rule out (none with soft dependencies). */
	std::set<std::string> unordered;
	int claims_checked = 0, remounted = 0, sync_writes = 0;

	size_t pick(size_t n) { return n == 0 ? 0 : (size_t)(rng() % n); }
	bool chance(int pct) { return (int)pick(100) < pct; }
	static int landed() { return (int)recdisk_landed().size(); }
	std::string bytes(size_t n) { return pattern(n, (unsigned)++serial); }

	std::vector<std::string> of_type(char t, const std::string &under = "")
	{
		std::vector<std::string> out;
		for (auto &[p, k] : tree)
			if (k == t && (under.empty() || within(p, under)))
				out.push_back(p);
		return out;
	}
	std::string any(char t, const std::string &under = "")
	{
		auto v = of_type(t, under);
		return v.empty() ? "" : v[pick(v.size())];
	}
	/* A directory to make something in: an actor's own, or one made below it. */
	std::string some_dir(int actor)
	{
		std::string own = "/w" + std::to_string(actor);
		if (chance(50))
			return own;
		std::string d = any('d', own);
		return d.empty() ? own : d;
	}
	std::string fresh_name(const std::string &d, const char *kind)
	{
		return (d == "/" ? "" : d) + "/" + kind + std::to_string(++serial);
	}
	/* Whatever names p or lies under it stops being a promise from now on. */
	void touch(const std::string &p)
	{
		int now = landed();
		for (Claim &c : claims)
			if (c.until == INT32_MAX && within(c.path, p))
				c.until = now;
	}
	/* " #inode" of a name, for the history a failure prints. */
	std::string ino_of(const std::string &p)
	{
		struct vnode *vp = lookup_ref(p);
		if (vp == nullptr)
			return "";
		std::string s = " #" + std::to_string(VTOI(vp)->i_inum);
		vrele(vp);
		return s;
	}
	void note(const std::string &what, int error)
	{
		history.push_back("[" + std::to_string(landed()) + "] " + what + " -> " +
		    std::to_string(error));
		if (error != 0 && error != ENOSPC)
			ADD_FAILURE() << where << ": " << what << " gave " << error;
	}

	/*
	 * Names an operation works on, from its choice to its end: another actor whose
	 * choice names one of them, or lies under or above one, skips its turn, so that what
	 * an operation chose is still there when it runs.
	 */
	std::vector<std::string> busy;
	struct Hold {
		Crash *c;
		std::vector<std::string> mine;
		explicit Hold(Crash *c_) : c(c_) {}
		~Hold()
		{
			for (auto &p : mine)
				c->busy.erase(std::find(c->busy.begin(), c->busy.end(), p));
		}
		bool operator()(std::initializer_list<std::string> ps)
		{
			for (auto &p : ps)
				for (auto &b : c->busy)
					if (within(p, b) || within(b, p))
						return false;
			for (auto &p : ps) {
				c->busy.push_back(p);
				mine.push_back(p);
			}
			return true;
		}
	};

	void op(int actor)
	{
		Hold hold(this);
		int r = (int)pick(100);
		if (r < 14) {					/* create, with data or empty */
			std::string p = fresh_name(some_dir(actor), "f");
			if (!hold({p}))
				return;
			int e = create(p);
			note("create " + p + ino_of(p), e);
			if (e == 0) {
				tree[p] = 'f';
				data[p] = "";
				if (chance(70)) {
					std::string d = bytes(chance(20) ? 20000 + pick(60000) : 1 + pick(6000));
					size_t done = 0;
					e = write(p, 0, d, &done);
					note("write " + p, e);
					data[p] = d.substr(0, done);
				}
			}
		} else if (r < 30) {				/* append or overwrite */
			std::string p = any('f', "/w" + std::to_string(actor));
			if (p.empty())
				return;
			if (!hold({p}))
				return;
			touch(p);
			size_t size = data[p].size();
			off_t off = chance(50) || size == 0 ? (off_t)size : (off_t)pick(size);
			std::string d = bytes(chance(15) ? 10000 + pick(40000) : 1 + pick(3000));
			size_t done = 0;
			int e = write(p, off, d, &done);
			note("write " + p + " at " + std::to_string(off), e);
			/* Found again: the model may have been rebuilt while the write slept. */
			std::string &cur = data[p];
			if (cur.size() < (size_t)off + done)
				cur.resize((size_t)off + done, '\0');
			cur.replace((size_t)off, done, d, 0, done);
		} else if (r < 38) {				/* truncate to 0 or partway */
			std::string p = any('f', "/w" + std::to_string(actor));
			if (p.empty() || !hold({p}))
				return;
			touch(p);
			size_t len = chance(40) ? 0 : pick(data[p].size() + 1);
			int e = truncate(p, (off_t)len);
			note("truncate " + p + " to " + std::to_string(len), e);
			if (e == 0)
				data[p].resize(len);
		} else if (r < 48) {				/* remove */
			std::string p = chance(80) ? any('f') : any('l');
			if (p.empty() || !hold({p}))
				return;
			touch(p);
			int e = unlink(p);
			note("remove " + p, e);
			if (e == 0) {
				tree.erase(p);
				data.erase(p);
			}
		} else if (r < 53) {				/* link */
			std::string p = any('f');
			if (p.empty())
				return;
			std::string to = fresh_name(some_dir(actor), "h");
			if (!hold({p, to}))
				return;
			touch(p);
			int e = link(p, to);
			note("link " + p + " " + to, e);
			/* Two names of one file: the workload leaves both out of what it writes. */
			if (e == 0) {
				tree.erase(p);
				data.erase(p);
				tree[to] = 'x';
				tree[p] = 'x';
			}
		} else if (r < 58) {				/* symlink */
			std::string p = fresh_name(some_dir(actor), "s");
			if (!hold({p}))
				return;
			int e = symlink(chance(50) ? "t" : std::string(200, 'y'), p);
			note("symlink " + p, e);
			if (e == 0)
				tree[p] = 'l';
		} else if (r < 66) {				/* mkdir */
			std::string p = fresh_name(some_dir(actor), "d");
			if (!hold({p}))
				return;
			int e = mkdir(p);
			note("mkdir " + p + ino_of(p), e);
			if (e == 0)
				tree[p] = 'd';
		} else if (r < 71) {				/* rmdir of an empty one */
			std::string p = any('d');
			if (p.empty())
				return;
			for (auto &[q, k] : tree)
				if (q != p && within(q, p))
					return;
			if (!hold({p}))
				return;
			touch(p);
			int e = rmdir(p);
			note("rmdir " + p, e);
			if (e == 0)
				tree.erase(p);
		} else if (r < 84) {				/* rename a file, maybe over another */
			std::string p = any('f');
			if (p.empty())
				return;
			std::string to;
			if (chance(30)) {
				to = any('f');
				if (to == p)
					return;
			}
			if (to.empty())
				to = fresh_name(some_dir((int)pick(kActors)), "r");
			if (!hold({p, to}))
				return;
			touch(p);
			touch(to);
			int e = rename(p, to);
			note("rename " + p + " " + to, e);
			if (e == 0) {
				data[to] = data[p];
				tree[to] = 'f';
				data.erase(p);
				tree.erase(p);
			}
		} else if (r < 90) {				/* rename a directory across parents */
			std::string p = any('d');
			if (p.empty())
				return;
			std::string to = fresh_name(some_dir((int)pick(kActors)), "m");
			if (within(to, p) || !hold({p, to}))
				return;
			touch(p);
			int e = rename(p, to);
			note("rename " + p + " " + to + ino_of(to), e);
			if (e == 0) {
				std::map<std::string, char> t2;
				std::map<std::string, std::string> d2;
				for (auto &[q, k] : tree) {
					std::string nq = within(q, p) ? to + q.substr(p.size()) : q;
					t2[nq] = k;
					if (data.count(q))
						d2[nq] = data[q];
				}
				tree = t2;
				data = d2;
			}
		} else {					/* fsync */
			std::string p = any('f', "/w" + std::to_string(actor));
			if (p.empty() || !hold({p}))
				return;
			int e = fsync(p);
			note("fsync " + p, e);
			/* Promised: a file named once, straight in a directory of the base image. */
			if (e == 0 && parent_of(p) == "/w" + std::to_string(actor)) {
				struct vnode *vp = lookup_ref(p), *dvp = lookup_ref(parent_of(p));
				claims.push_back({p, data[p], landed(), INT32_MAX, VTOI(vp)->i_inum,
				    VTOI(dvp)->i_inum});
				vrele(vp);
				vrele(dvp);
			}
		}
	}

	/* The landed writes of an inode's block: when, and the size each gave it. */
	std::string inode_writes(uint32_t n)
	{
		auto [sec, off] = inode_at(n);
		std::string out = "\nwrites of inode " + std::to_string(n) + ":";
		for (auto *e : recdisk_landed())
			if (e->blkno <= sec && sec < e->blkno + e->bcount / 512) {
				uint64_t size;
				int16_t links;
				const uint8_t *d = e->data.data() + (sec - e->blkno) * 512 + off;
				std::memcpy(&size, d + (params_.ufs2 ? 16 : 8), 8);
				std::memcpy(&links, d + 2, 2);
				out += "\n  landed " + std::to_string(e->landed) + " issued " +
				    std::to_string(e->issued) + (e->sync ? " sync" : " async") + " size " +
				    std::to_string(size) + " links " + std::to_string(links);
			}
		return out;
	}

	/* The checker on one cut: errors, then every promise the cut must keep. */
	ffstool::CheckResult check_cut(const std::vector<uint8_t> &cut, int k)
	{
		auto r = check(cut, img_.size(), true, true);
		std::string bad, writes;
		for (auto &f : r.findings)
			if (f.severity == ffstool::Severity::error && !unordered.count(f.code)) {
				bad += "  " + f.line() + "\n";
				/* Where each inode an error names went, to replay it. */
				std::string l = f.line();
				for (size_t at = l.find("inode "); at != std::string::npos;
				    at = l.find("inode ", at + 6))
					if (uint32_t n = (uint32_t)std::strtoul(l.c_str() + at + 6, nullptr, 10);
					    n != 0)
						writes += inode_writes(n);
			}
		EXPECT_TRUE(bad.empty()) << where << " cut " << k << " of " << landed() << ":\n" << bad
					<< "all findings:\n" << findings(r, false) << writes;
		std::map<std::string, std::string> lines;
		for (auto &l : r.manifest)
			lines[l.substr(0, l.find(' '))] = l;
		for (const Claim &c : claims) {
			if (k < c.from || k > c.until)
				continue;
			char want[64];
			std::snprintf(want, sizeof want, " crc=%08x:%zu", ffstool::crc32_of(c.data),
			    c.data.size());
			auto it = lines.find(c.path);
			claims_checked++;
			EXPECT_TRUE(it != lines.end() && it->second.find(want) != std::string::npos)
			    << where << " cut " << k << ": " << c.path << " fsync'd at " << c.from
			    << " should hold" << want << ", image has "
			    << (it == lines.end() ? "no such name" : it->second) << inode_writes(c.ino)
			    << inode_writes(c.dir);
		}
		return r;
	}

	/* A crash image mounted again: a second workload, a sync, an unmount. */
	void remount_cut(const std::vector<uint8_t> &img, const ffstool::CheckResult &at_cut, int k,
	    bool use_soft)
	{
		SCOPED_TRACE(where + " remount of cut " + std::to_string(k));
		recdisk_load(img.data(), img_.size());
		ASSERT_EQ(mount_rw(use_soft), 0);
		ASSERT_EQ(mkdir("/again"), 0);
		for (int i = 0; i < 12; i++) {
			std::string p = "/again/f" + std::to_string(i);
			ASSERT_EQ(create(p), 0);
			ASSERT_EQ(write(p, 0, pattern(500 + 1700 * (size_t)i, (unsigned)i)), 0);
			if (i % 3 == 2) {
				ASSERT_EQ(unlink("/again/f" + std::to_string(i - 1)), 0);
			}
			between();
		}
		ASSERT_EQ(mkdir("/again/sub"), 0);
		ASSERT_EQ(rename("/again/f0", "/again/sub/g"), 0);
		ASSERT_EQ(sync(), 0);
		ASSERT_EQ(unmount(mp_, 0), 0);
		std::vector<uint8_t> after(recdisk_data(), recdisk_data() + img_.size());
		auto r = check(after, img_.size(), true);
		EXPECT_NE(r.exit_code(), 2) << findings(r, true);
		EXPECT_EQ(kept_leaks(r), kept_leaks(at_cut)) << "leaks at the cut:\n"
							   << findings(at_cut, false) << "after:\n"
							   << findings(r, false);
	}

	std::vector<ffstool::Entry> base_entries()
	{
		std::vector<ffstool::Entry> es;
		for (int a = 0; a < kActors; a++) {
			std::string d = "/w" + std::to_string(a);
			es.push_back(dir(d));
			for (int i = 0; i < 3; i++) {
				std::string p = d + "/base" + std::to_string(i);
				es.push_back(regular(p, pattern(700 + 5000 * (size_t)i, (unsigned)(a * 10 + i))));
				tree[p] = 'f';
				data[p] = es.back().data;
			}
		}
		return es;
	}

	/* The actors' turns: call by call on the test thread, the syncer's pass every
	 * seventh call. */
	virtual void drive(int steps)
	{
		for (int step = 0; step < steps && !HasFatalFailure(); step++) {
			op((int)pick(kActors));
			between();
			if (step % 7 == 6)
				syncer_second();
		}
	}

	/* The seeded workload on a fresh image; false when it failed. */
	bool workload(const Layout &lay, uint64_t seed, bool use_soft, int steps)
	{
		where = std::string(lay.name) + (use_soft ? " soft" : " sync") + " seed " +
		    std::to_string(seed);
		SCOPED_TRACE(where);
		rng.seed(seed);
		tree.clear();
		data.clear();
		claims.clear();
		history.clear();
		serial = 0;
		auto es = base_entries();
		image([&](ffstool::BuildParams &p) {
			p.ufs2 = lay.ufs2;
			p.block_size = lay.block;
			p.frag_size = lay.frag;
			p.inodes_per_cg = 512;
		}, {});
		/* The base tree made by the kernel on the same kind of mount, as a system's own
		 * directories are: a soft-dependency mkdir leaves the rest of the block as empty
		 * entries, which a directory growing inside its block relies on. */
		recdisk_configure(seed, 0);
		if (mount_rw(use_soft) != 0) {
			ADD_FAILURE() << where << ": mount";
			return false;
		}
		for (auto &e : es) {
			int err = e.type == 'd' ? mkdir(e.path) : create(e.path);
			if (err == 0 && e.type == 'f')
				err = write(e.path, 0, e.data);
			EXPECT_EQ(err, 0) << where << ": base " << e.path;
		}
		EXPECT_EQ(sync(), 0);
		EXPECT_EQ(unmount(mp_, 0), 0);
		recdisk_log_clear();
		recdisk_configure(seed, 1 + (int)pick(12));
		EXPECT_EQ(mount_rw(use_soft), 0);
		if (HasFailure())
			return false;
		drive(steps);
		EXPECT_FALSE(HasFailure()) << "the workload failed; history:\n" << [&] {
			std::string h;
			for (auto &l : history)
				h += l + "\n";
			return h;
		}();
		return !HasFailure();
	}

	void run(const Layout &lay, uint64_t seed, bool use_soft, int steps, int ncuts, int nremounts)
	{
		if (!workload(lay, seed, use_soft, steps))
			return;
		SCOPED_TRACE(where);
		/* The run ends as a crash would: nothing is unmounted, the queue just stops. */
		std::vector<uint8_t> live = recdisk_crash_image(landed());
		int total = landed();
		for (auto *w : recdisk_landed())
			sync_writes += w->sync;

		std::set<int> cuts = {0, total};
		while ((int)cuts.size() < std::min(ncuts, total + 1))
			cuts.insert((int)pick((size_t)total + 1));
		std::vector<int> order(cuts.begin(), cuts.end());
		int usable = 0;

		/* Cuts in increasing order: each image grows from the one before. */
		auto land = recdisk_landed();
		std::vector<uint8_t> img = recdisk_crash_image(0);
		std::vector<std::pair<int, std::vector<uint8_t>>> kept;
		std::map<int, ffstool::CheckResult> at;
		int applied = 0;
		for (int k : order) {
			for (; applied < k; applied++)
				std::memcpy(img.data() + (size_t)land[(size_t)applied]->blkno * 512,
				    land[(size_t)applied]->data.data(), land[(size_t)applied]->data.size());
			auto r = check_cut(img, k);
			if (HasFailure()) {
				std::fprintf(stderr, "replay: %s, cut %d (VORLIX_CRASH_ROUNDS=%s)\n",
				    where.c_str(), k, g_rounds.c_str());
				if (std::getenv("VORLIX_CRASH_HISTORY") != nullptr)
					for (auto &h : history)
						std::fprintf(stderr, "  %s\n", h.c_str());
				return;
			}
			/* Only an image without errors may be used again without repair: a
			 * uniform sample of those. */
			if (r.exit_code() < 2) {
				usable++;
				if ((int)kept.size() < nremounts) {
					kept.push_back({k, img});
					at[k] = r;
				} else if (int j = (int)pick((size_t)usable); j < nremounts) {
					at.erase(kept[(size_t)j].first);
					kept[(size_t)j] = {k, img};
					at[k] = r;
				}
			}
		}
		EXPECT_EQ(applied, total);
		if (std::getenv("VORLIX_CRASH_STATS") != nullptr)
			std::fprintf(stderr, "%s: %d writes landed (%d synchronous), %zu cuts, %d promises "
			    "checked, %zu remounts\n", where.c_str(), total, sync_writes, cuts.size(),
			    claims_checked, kept.size());
		claims_checked = sync_writes = 0;
		EXPECT_TRUE(std::equal(live.begin(), live.end(), img.begin()));

		/* The workload's mount unmounted cleanly passes strict; then the crash images. */
		unmount_and_check();
		for (auto &[k, im] : kept) {
			remount_cut(im, at[k], k, use_soft);
			remounted++;
			if (HasFailure()) {
				std::fprintf(stderr, "replay: %s, remount of cut %d (VORLIX_CRASH_ROUNDS=%s)\n",
				    where.c_str(), k, g_rounds.c_str());
				return;
			}
		}
	}

	/* A run that stopped early leaves its mount behind. */
	void abandon()
	{
		if (mp_ != nullptr)
			(void)unmount(mp_, MNT_FORCE);
	}
};

inline int
cuts_per_seed()
{
	return std::getenv("VORLIX_LONG_RANDOM") != nullptr ? 1000 : 250;
}

/* Rounds of seeds: 1 to 3, or VORLIX_CRASH_ROUNDS="first-last" to search further. */
inline std::vector<uint64_t>
seed_rounds()
{
	unsigned first = 1, last = 3;
	if (const char *r = std::getenv("VORLIX_CRASH_ROUNDS"))
		if (std::sscanf(r, "%u-%u", &first, &last) != 2 || first > last)
			first = last = (unsigned)std::strtoul(r, nullptr, 10);
	g_rounds = std::to_string(first) + "-" + std::to_string(last);
	std::vector<uint64_t> out;
	for (uint64_t s = first; s <= last; s++)
		out.push_back(s);
	return out;
}

/* The long setting also runs longer workloads, so that a thousand cuts are distinct. */
inline int
steps(int n)
{
	return std::getenv("VORLIX_LONG_RANDOM") != nullptr ? 5 * n : n;
}


} // namespace sdcrash

#endif
