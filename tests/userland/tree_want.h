/*
 * The files the tree program leaves, as { path, size, CRC-32 (zlib) }: derived off the
 * board from the pattern rule of tree.c, for the program's own read-back and for the
 * board case that mounts the disk again after it.
 */
#ifndef TREE_WANT_H
#define TREE_WANT_H
#define TREE_WANT_ROWS \
	{ "/tmp/tree/small", 13, 0xcd2d659au }, \
	{ "/tmp/tree/frag", 3000, 0x48abeacau }, \
	{ "/tmp/tree/blocks", 60000, 0x9f0958cau }, \
	{ "/tmp/tree/indirect", 400000, 0x669951dbu }, \
	{ "/tmp/tree/sparse", 300100, 0xb0c258dcu }, \
	{ "/tmp/tree/shrunk", 20001, 0xdbad63b1u }, \
	{ "/tmp/tree/victim", 1234, 0x969a7848u }, \
	{ "/tmp/tree/moved/inner", 5000, 0x51f0d999u }, \
	{ "/tmp/tree/sub/new", 20000, 0x0c4763d1u }, \
	{ "/tmp/tree/sub/hard", 3000, 0x48abeacau }
/* Names the program created and then removed or renamed away. */
#define TREE_GONE_ROWS "/tmp/tree/gone", "/tmp/tree/old", "/tmp/tree/winner", \
	"/tmp/tree/sub/deep", "/tmp/tree/emptydir"
#endif
