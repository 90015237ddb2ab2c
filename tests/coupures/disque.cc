/*
 * Keeps an ext4 file system in an image file and plays a power cut on it. Disque::creer makes,
 * formats and mounts the image; the caller then writes, chooses what becomes durable with
 * tout_ecrire, valider_journal or ecrire_seul, calls couper, and calls remonter before looking at
 * the result. The loop device is not stored in the object: the mount keeps it alive and unmounting
 * releases it, so monter attaches a new one each time.
 */
#include "coupures/disque.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <format>
#include <thread>
#include <utility>

#include "coupures/processus.h"

namespace ls::coupures {
namespace {

namespace fs = std::filesystem;

// <linux/fs.h> of Debian 12 does not name it yet; ext4, xfs and f2fs share the number.
#ifndef FS_IOC_SHUTDOWN
#define FS_IOC_SHUTDOWN _IOR('X', 125, uint32_t)
#endif
// Stop without writing the journal's last, uncommitted transaction.
constexpr uint32_t kSansVidangeDuJournal = 2;  // FS_SHUTDOWN_FLAGS_NOLOGFLUSH

// Reads errno, so it must be called straight after the failing system call. In a return statement
// the text is built before local Fd objects close, which could change errno.
std::string erreur_systeme(std::string_view quoi) { return std::format("{} : {}", quoi, std::strerror(errno)); }

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  // The source is left at -1, so the descriptor is closed once only, by its new owner.
  Fd(Fd&& autre) noexcept : fd(std::exchange(autre.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// An attached loop device, held open: with auto-clear, the kernel detaches it
// when its last user goes, so it must stay open until the mount holds it.
struct Boucle {
  fs::path peripherique;
  Fd fd;
};

std::optional<fs::path> mkfs_ext4() {
  for (const char* d : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    fs::path p = fs::path(d) / "mkfs.ext4";
    if (::access(p.c_str(), X_OK) == 0) return p;
  }
  return std::nullopt;
}

// A free loop device bound to `image`, released by the kernel once unmounted.
Resultat<Boucle> attacher(const fs::path& image) {
  Fd controle(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (controle.fd < 0) return echec(erreur_systeme("/dev/loop-control"));
  // Needed only until LOOP_CONFIGURE succeeds: the kernel then holds its own reference to the
  // image, and this descriptor may close on return.
  Fd fichier(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (fichier.fd < 0) return echec(erreur_systeme(image.string()));
  // Another program may take the free device between the two calls: try again.
  for (int essai = 0; essai < 20; ++essai) {
    // Only names a free device without reserving it, hence the EBUSY case below.
    int n = ::ioctl(controle.fd, LOOP_CTL_GET_FREE);
    if (n < 0) return echec(erreur_systeme("LOOP_CTL_GET_FREE"));
    fs::path peripherique = std::format("/dev/loop{}", n);
    Fd boucle(::open(peripherique.c_str(), O_RDWR | O_CLOEXEC));
    if (boucle.fd < 0) {
      if (errno == ENOENT) continue;  // udev has not made the node yet
      return echec(erreur_systeme(peripherique.string()));
    }
    // Backing file and flags are set in a single call, so the device is never bound without
    // auto-clear.
    loop_config config{};
    config.fd = static_cast<uint32_t>(fichier.fd);
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (::ioctl(boucle.fd, LOOP_CONFIGURE, &config) == 0) return Boucle{peripherique, std::move(boucle)};
    if (errno != EBUSY) return echec(erreur_systeme("LOOP_CONFIGURE"));
  }
  return echec("aucun périphérique loop libre");
}

}  // namespace

std::optional<std::string> coupure_impossible() {
  if (::geteuid() != 0) return "il faut être root (périphérique loop, montage, arrêt du système de fichiers)";
  if (::access("/dev/loop-control", R_OK | W_OK) != 0)
    return "pas de /dev/loop-control : " + std::string(std::strerror(errno));
  if (!mkfs_ext4()) return "mkfs.ext4 introuvable (paquet e2fsprogs)";
  return std::nullopt;
}

Resultat<std::unique_ptr<Disque>> Disque::creer(const fs::path& image, const fs::path& point, uint64_t taille) {
  std::unique_ptr<Disque> d(new Disque());
  // Set before the file exists, so that any later failure destroys the object and its destructor
  // deletes the image. monte_ is still false then, and no unmount is tried.
  d->image_ = image;
  d->point_ = point;
  {
    // The inner scope closes the image before mkfs opens it. ftruncate makes a sparse file, which
    // takes up disk space only as blocks are written.
    Fd f(::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (f.fd < 0 || ::ftruncate(f.fd, static_cast<off_t>(taille)) != 0) return echec(erreur_systeme(image.string()));
  }
  auto mkfs = mkfs_ext4();
  if (!mkfs) return echec("mkfs.ext4 introuvable");
  // -F makes mkfs accept a regular file instead of a block device. Its standard error goes to the
  // log, which supplies the message on failure.
  LS_ESSAYER(issue, executer({mkfs->string(), "-q", "-F", image.string()}, {}, image.string() + ".mkfs.log"));
  if (issue.statut != 0) return echec("mkfs.ext4 : " + lire_texte(image.string() + ".mkfs.log"));
  std::error_code ec;
  fs::remove(image.string() + ".mkfs.log", ec);
  // Overwrites the ec left by the removal above, so the test that follows concerns this call alone
  // and a log that stays behind is harmless.
  fs::create_directories(point, ec);
  if (ec) return echec(std::format("{} : {}", point.string(), ec.message()));
  LS_VERIFIER(d->monter());
  return d;
}

Disque::~Disque() {
  if (monte_) (void)demonter();
  std::error_code ec;
  fs::remove(image_, ec);
}

Resultat<void> Disque::monter() {
  // This handle closes when the function returns. After a successful mount the mount remains the
  // device's user; after a failed one nobody does, and auto-clear detaches it.
  LS_ESSAYER(boucle, attacher(image_));
  if (::mount(boucle.peripherique.c_str(), point_.c_str(), "ext4", 0, nullptr) != 0) {
    return echec(erreur_systeme("montage de " + boucle.peripherique.string()));
  }
  monte_ = true;
  return {};
}

Resultat<void> Disque::demonter() {
  // A process that has just been killed may still hold the file system for a moment.
  for (int essai = 0; ::umount2(point_.c_str(), 0) != 0; ++essai) {
    // Only EBUSY is worth waiting for. With 100 pauses of 20 ms, the wait lasts about 2 seconds
    // before giving up.
    if (errno != EBUSY || essai == 100) return echec(erreur_systeme("démontage de " + point_.string()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  monte_ = false;
  return {};
}

Resultat<void> Disque::tout_ecrire() {
  // syncfs takes any descriptor on the file system, so the mount point opened for reading is
  // enough.
  Fd f(::open(point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (f.fd < 0 || ::syncfs(f.fd) != 0) return echec(erreur_systeme("syncfs"));
  return {};
}

Resultat<void> Disque::valider_journal() {
  auto temoin = point_ / "temoin";
  // O_APPEND makes the file one byte longer at each call, so there is always a metadata change for
  // fsync to commit.
  Fd f(::open(temoin.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (f.fd < 0 || ::write(f.fd, "+", 1) != 1 || ::fsync(f.fd) != 0) return echec(erreur_systeme(temoin.string()));
  return {};
}

Resultat<void> Disque::ecrire_seul(const fs::path& fichier) {
  // fsync acts on the file, not on the descriptor, so data written earlier by another process is
  // flushed through this read-only one.
  Fd f(::open(fichier.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0 || ::fsync(f.fd) != 0) return echec(erreur_systeme(fichier.string()));
  return {};
}

Resultat<void> Disque::couper() {
  Fd f(::open(point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The request takes the address of the flags, not their value. The file system stays mounted
  // afterwards but refuses further work, and monte_ stays true so that it is still unmounted.
  uint32_t drapeaux = kSansVidangeDuJournal;
  if (f.fd < 0 || ::ioctl(f.fd, FS_IOC_SHUTDOWN, &drapeaux) != 0)
    return echec(erreur_systeme("arrêt du système de fichiers"));
  return {};
}

Resultat<void> Disque::remonter() {
  // Unmounting first drops the cached pages, so that later reads show what the image really holds.
  // If it fails, nothing is mounted over the old state.
  LS_VERIFIER(demonter());
  return monter();
}

}  // namespace ls::coupures
