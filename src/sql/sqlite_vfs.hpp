#pragma once
// The file layer under the SQL client's SQLite connections: the system's own (unix) layer,
// with two changes on a database's main file.
// - A read that continues where the previous one ended fetches the next 64 KiB with it, and
//   the following pages are served from that block. A table scan then costs one system call
//   per 16 pages instead of one per page, which is most of the time of an offset page. The
//   block is dropped whenever the file could change under it: on every lock change of the
//   file or of its WAL index, on every write, truncate, sync and file control, so that a read
//   never returns bytes the file no longer holds. Reads that reach the end of the file go to
//   the system layer as they are (its short read rules).
// - The file offers no memory mapping: SQLite reads with pread only, whatever `PRAGMA
//   mmap_size` says (a file cut by another program would otherwise end the process with
//   SIGBUS).
// The journal, the WAL and temporary files are the system layer's, unchanged.

namespace marvolt::sql {

// The layer's name for sqlite3_open_v2, registered on first use (not as the default).
const char* sqlite_vfs_name();

}  // namespace marvolt::sql
