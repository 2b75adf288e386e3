/*
 * Puts a read-ahead layer in front of SQLite's default file layer. sqlite_vfs_name registers it
 * once; SQLite then opens files through v_open, which places a File ahead of the system layer's
 * own file and gives SQLite the x_ functions as its methods. x_read fills the block and serves
 * from it, while calls that may let the file change go through drop first. The other v_ functions
 * hand their work to the system layer.
 */
#include "sql/sqlite_vfs.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace marvolt::sql {

namespace {

constexpr const char* kName = "marvolt-sql";
constexpr sqlite3_int64 kBlock = 64 * 1024;

// A main database file: ours first, the system layer's file after it in the same memory.
struct File {
  // Must stay the first member: SQLite holds a sqlite3_file pointer, which of() casts back to
  // File.
  sqlite3_file base;
  // Points into the same allocation, kRealOffset bytes on, so it is not freed by itself.
  sqlite3_file* real;
  char* block;             // kBlock bytes, allocated on the first sequential read
  sqlite3_int64 block_at;  // the block's offset in the file; -1 when it holds nothing
  sqlite3_int64 block_size;
  sqlite3_int64 file_size;  // as read with the block; -1 when unknown
  sqlite3_int64 next;       // where the previous read ended
};
// Rounded up to a multiple of 16 to keep the system layer's struct aligned. With 8-byte pointers
// File takes 56 bytes, and (56 + 15) & ~15 gives 64.
constexpr int kRealOffset = static_cast<int>((sizeof(File) + 15) & ~std::size_t{15});

// Valid just for main database files: for the others v_open lets the system layer use the memory
// from its first byte.
File* of(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* real(sqlite3_file* f) { return of(f)->real; }
// The system layer's functions must be given their own vfs, not ours, whose pAppData holds
// something else.
sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// What the block holds may no longer be the file's.
void drop(File* f) {
  // The memory stays allocated for the next block, and `next` is left alone, so a scan crossing a
  // lock change still counts as sequential.
  f->block_at = -1;
  f->block_size = 0;
  f->file_size = -1;
}

int x_close(sqlite3_file* file) {
  File* f = of(file);
  const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  sqlite3_free(f->block);
  f->block = nullptr;
  return rc;
}

// With 4096-byte pages in a long file, a read at 4096 right after the one at 0 loads bytes 4096 to
// 69632. The reads at 8192 up to 65536 are then copied from the block, and the one at 69632 loads
// the next block.
int x_read(sqlite3_file* file, void* buf, int amount, sqlite3_int64 offset) {
  File* f = of(file);
  sqlite3_file* r = f->real;
  const bool sequential = offset == f->next;
  // Updated on block hits too; otherwise the read after the block's last page would look random
  // and end the read-ahead.
  f->next = offset + amount;
  if (f->block_at >= 0 && offset >= f->block_at && offset + amount <= f->block_at + f->block_size) {
    std::memcpy(buf, f->block + (offset - f->block_at), static_cast<std::size_t>(amount));
    return SQLITE_OK;
  }
  // Larger reads gain nothing from a block. SQLite's largest page, 65536 bytes, equals kBlock and
  // so goes straight to the system layer.
  if (sequential && amount > 0 && amount < kBlock) {
    // Asked once and kept until the next drop. On failure it stays -1, which fails the test below
    // and leads to the plain read.
    if (f->file_size < 0 && r->pMethods->xFileSize(r, &f->file_size) != SQLITE_OK) f->file_size = -1;
    if (f->file_size >= offset + amount) {
      if (!f->block) f->block = static_cast<char*>(sqlite3_malloc64(kBlock));
      // Stops at the end of the file, where a longer request would come back as a short read: at
      // offset 69632 of an 81920-byte file it is 12288 bytes.
      const sqlite3_int64 want = std::min(kBlock, f->file_size - offset);
      if (f->block && r->pMethods->xRead(r, f->block, static_cast<int>(want), offset) == SQLITE_OK) {
        f->block_at = offset;
        f->block_size = want;
        std::memcpy(buf, f->block, static_cast<std::size_t>(amount));
        return SQLITE_OK;
      }
      // A failed read may have overwritten part of the previous block, so that must not be served
      // any more. The plain read below then decides the result.
      drop(f);
    }
  }
  // Random reads, and reads at the end of the file, as the system layer answers them.
  return r->pMethods->xRead(r, buf, amount, offset);
}

int x_write(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset) {
  // The remembered size goes as well, since a write may extend the file.
  drop(of(file));
  return real(file)->pMethods->xWrite(real(file), buf, amount, offset);
}
int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
  drop(of(file));
  return real(file)->pMethods->xTruncate(real(file), size);
}
int x_sync(sqlite3_file* file, int flags) {
  drop(of(file));
  return real(file)->pMethods->xSync(real(file), flags);
}
// Asks the system layer each time; the size kept in File serves x_read alone.
int x_file_size(sqlite3_file* file, sqlite3_int64* size) { return real(file)->pMethods->xFileSize(real(file), size); }
int x_lock(sqlite3_file* file, int level) {
  drop(of(file));
  return real(file)->pMethods->xLock(real(file), level);
}
int x_unlock(sqlite3_file* file, int level) {
  drop(of(file));
  return real(file)->pMethods->xUnlock(real(file), level);
}
// Only asks about a lock and changes none, so the block stays.
int x_check_reserved(sqlite3_file* file, int* out) { return real(file)->pMethods->xCheckReservedLock(real(file), out); }
int x_file_control(sqlite3_file* file, int op, void* arg) {
  drop(of(file));
  // No memory mapping: SQLite reads through x_read only (this layer offers no xFetch), and
  // `PRAGMA mmap_size` reads back 0.
  if (op == SQLITE_FCNTL_MMAP_SIZE) {
    *static_cast<sqlite3_int64*>(arg) = 0;
    return SQLITE_OK;
  }
  return real(file)->pMethods->xFileControl(real(file), op, arg);
}
int x_sector_size(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
int x_device_characteristics(sqlite3_file* file) { return real(file)->pMethods->xDeviceCharacteristics(real(file)); }
// Concerns the WAL index's memory, not the main file's bytes, so the block stays.
int x_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}
int x_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  // A WAL read or write transaction begins or ends: a checkpoint may write the file after it.
  drop(of(file));
  return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* file) {
  drop(of(file));
  real(file)->pMethods->xShmBarrier(real(file));
}
int x_shm_unmap(sqlite3_file* file, int remove) {
  drop(of(file));
  return real(file)->pMethods->xShmUnmap(real(file), remove);
}

// Version 2 (with the WAL index) when the system layer's file has one; never version 3,
// whose xFetch would map the file.
constexpr sqlite3_io_methods methods(bool wal) {
  // Zeroed first, so the methods not set below stay null.
  sqlite3_io_methods m{};
  m.iVersion = wal ? 2 : 1;
  m.xClose = x_close;
  m.xRead = x_read;
  m.xWrite = x_write;
  m.xTruncate = x_truncate;
  m.xSync = x_sync;
  m.xFileSize = x_file_size;
  m.xLock = x_lock;
  m.xUnlock = x_unlock;
  m.xCheckReservedLock = x_check_reserved;
  m.xFileControl = x_file_control;
  m.xSectorSize = x_sector_size;
  m.xDeviceCharacteristics = x_device_characteristics;
  if (wal) {
    m.xShmMap = x_shm_map;
    m.xShmLock = x_shm_lock;
    m.xShmBarrier = x_shm_barrier;
    m.xShmUnmap = x_shm_unmap;
  }
  return m;
}
constexpr sqlite3_io_methods kMethodsWal = methods(true);
constexpr sqlite3_io_methods kMethodsPlain = methods(false);

int v_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  sqlite3_vfs* sys = real_vfs(vfs);
  // Journals, WAL files and temporary files are the system layer's own.
  if (!(flags & SQLITE_OPEN_MAIN_DB)) return sys->xOpen(sys, name, file, flags, out_flags);
  File* f = of(file);
  // Both method pointers start null, so that a system open that sets none leaves SQLite nothing to
  // close.
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  f->real->pMethods = nullptr;
  f->block = nullptr;
  // No offset is negative, so the first read of a file is never taken as sequential.
  f->next = -1;
  drop(f);
  const int rc = sys->xOpen(sys, name, f->real, flags, out_flags);
  // SQLite closes a file whose methods are set, even when the open failed.
  if (const sqlite3_io_methods* m = f->real->pMethods)
    f->base.pMethods = m->iVersion >= 2 && m->xShmMap ? &kMethodsWal : &kMethodsPlain;
  return rc;
}

int v_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync_dir);
}
int v_access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return real_vfs(vfs)->xAccess(real_vfs(vfs), name, flags, out);
}
int v_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return real_vfs(vfs)->xFullPathname(real_vfs(vfs), name, size, out);
}
void* v_dl_open(sqlite3_vfs* vfs, const char* name) { return real_vfs(vfs)->xDlOpen(real_vfs(vfs), name); }
void v_dl_error(sqlite3_vfs* vfs, int size, char* out) { real_vfs(vfs)->xDlError(real_vfs(vfs), size, out); }
void (*v_dl_sym(sqlite3_vfs* vfs, void* lib, const char* symbol))(void) {
  return real_vfs(vfs)->xDlSym(real_vfs(vfs), lib, symbol);
}
void v_dl_close(sqlite3_vfs* vfs, void* lib) { real_vfs(vfs)->xDlClose(real_vfs(vfs), lib); }
int v_randomness(sqlite3_vfs* vfs, int size, char* out) { return real_vfs(vfs)->xRandomness(real_vfs(vfs), size, out); }
int v_sleep(sqlite3_vfs* vfs, int micros) { return real_vfs(vfs)->xSleep(real_vfs(vfs), micros); }
int v_current_time(sqlite3_vfs* vfs, double* out) { return real_vfs(vfs)->xCurrentTime(real_vfs(vfs), out); }
int v_last_error(sqlite3_vfs* vfs, int size, char* out) {
  return real_vfs(vfs)->xGetLastError(real_vfs(vfs), size, out);
}
int v_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out) {
  sqlite3_vfs* sys = real_vfs(vfs);
  if (sys->iVersion >= 2 && sys->xCurrentTimeInt64) return sys->xCurrentTimeInt64(sys, out);
  // Our vfs declares version 2 and must offer this call even over a version 1 layer. Days become
  // milliseconds: 2440587.5 days, the Unix epoch as a Julian day, gives 210866760000000.
  double days = 0;
  const int rc = sys->xCurrentTime(sys, &days);
  *out = static_cast<sqlite3_int64>(days * 86400000.0);
  return rc;
}

}  // namespace

const char* sqlite_vfs_name() {
  static std::once_flag once;
  // Static because SQLite keeps the pointer to a registered vfs; call_once lets several threads
  // ask for the name at the same time.
  static sqlite3_vfs vfs{};
  std::call_once(once, [] {
    // Has the default layer registered before it is looked up.
    sqlite3_initialize();
    sqlite3_vfs* sys = sqlite3_vfs_find(nullptr);
    vfs.iVersion = 2;
    // SQLite allocates this many bytes per file: room for File, its padding and the system layer's
    // struct behind them.
    vfs.szOsFile = kRealOffset + std::max(sys->szOsFile, 0);
    vfs.mxPathname = sys->mxPathname;
    vfs.zName = kName;
    vfs.pAppData = sys;
    vfs.xOpen = v_open;
    vfs.xDelete = v_delete;
    vfs.xAccess = v_access;
    vfs.xFullPathname = v_full_pathname;
    vfs.xDlOpen = v_dl_open;
    vfs.xDlError = v_dl_error;
    vfs.xDlSym = v_dl_sym;
    vfs.xDlClose = v_dl_close;
    vfs.xRandomness = v_randomness;
    vfs.xSleep = v_sleep;
    vfs.xCurrentTime = v_current_time;
    vfs.xGetLastError = v_last_error;
    vfs.xCurrentTimeInt64 = v_current_time_int64;
    sqlite3_vfs_register(&vfs, 0);
  });
  return kName;
}

}  // namespace marvolt::sql
