#!/usr/bin/python3
"""A FUSE file system that shows a folder as it is but refuses every change of a file's mode, as
FAT through fusefat (ENOSYS) or a share that keeps no modes (EPERM) does.

usage: nochmodfs.py FOLDER MOUNTPOINT ENOSYS|EPERM

It returns once the folder is mounted, and serves it until it is unmounted."""

import errno
import os
import sys

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's python3-fusepy
except ImportError:
    from fuse import FUSE, FuseOSError, Operations


class NoChmod(Operations):
    def __init__(self, root, refusal):
        self.root = root
        self.refusal = refusal

    def _path(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def chmod(self, path, mode):
        raise FuseOSError(self.refusal)

    def access(self, path, mode):
        if not os.access(self._path(path), mode):
            raise FuseOSError(errno.EACCES)

    def getattr(self, path, fh=None):
        st = os.lstat(self._path(path))
        keys = ("st_atime", "st_ctime", "st_gid", "st_mode", "st_mtime", "st_nlink", "st_size",
                "st_uid", "st_ino")
        return {key: getattr(st, key) for key in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._path(path))

    def readlink(self, path):
        return os.readlink(self._path(path))

    def mkdir(self, path, mode):
        os.mkdir(self._path(path), mode)

    def rmdir(self, path):
        os.rmdir(self._path(path))

    def unlink(self, path):
        os.unlink(self._path(path))

    def rename(self, old, new):
        os.rename(self._path(old), self._path(new))

    def symlink(self, name, target):
        os.symlink(target, self._path(name))

    def link(self, target, name):
        os.link(self._path(name), self._path(target))

    def utimens(self, path, times=None):
        os.utime(self._path(path), times)

    def truncate(self, path, length, fh=None):
        os.truncate(self._path(path), length)

    def statfs(self, path):
        st = os.statvfs(self._path(path))
        keys = ("f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail", "f_ffree", "f_files",
                "f_flag", "f_frsize", "f_namemax")
        return {key: getattr(st, key) for key in keys}

    def open(self, path, flags):
        return os.open(self._path(path), flags)

    def create(self, path, mode, fi=None):
        # The new file takes the mode the caller asked for, as the system's own file systems do.
        return os.open(self._path(path), os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)

    def read(self, path, size, offset, fh):
        return os.pread(fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh, data, offset)

    def flush(self, path, fh):
        pass

    def release(self, path, fh):
        os.close(fh)

    def fsync(self, path, datasync, fh):
        os.fsync(fh)


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ("ENOSYS", "EPERM"):
        sys.exit(__doc__)
    FUSE(NoChmod(sys.argv[1], getattr(errno, sys.argv[3])), sys.argv[2], foreground=False,
         nothreads=True)


if __name__ == "__main__":
    main()
