"""A private X display for the window tests and benchmarks, what a
WebKitGTK program needs in its environment to draw there, and the way such
a program is ended.

Imported by path (tests/bout_en_bout, tests/paquet, bench/fenetres.py):
    sys.path.insert(0, <this folder>); from ecran_virtuel import EcranVirtuel
"""
import os
import subprocess
import tempfile


def terminer(proc):
    """Ends a program started with subprocess: SIGTERM, SIGKILL when it is
    still there 10 s later; waits for it either way."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class EcranVirtuel:
    """A private Xvfb display, larger than the launcher's 1600 × 900 window.
    Xvfb picks a free display number itself and writes it on a pipe
    (-displayfd), so that runs side by side never meet on one display.
    A context manager; `demarrer` raises RuntimeError when Xvfb does not start."""

    def __init__(self):
        self.proc = None
        self.display = None
        self.messages = None

    def demarrer(self):
        lecture, ecriture = os.pipe()
        # Its messages are kept for `etat`: a display lost in the middle of
        # a run is otherwise unexplained.
        self.messages = tempfile.TemporaryFile()
        # -noreset: without it the server starts over each time its last
        # client leaves, which a test does on purpose (a launcher replaced
        # and started again, a window closed and the next one opened).
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(ecriture), "-screen", "0", "1920x1080x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(ecriture,), stderr=self.messages)
        os.close(ecriture)
        numero = b""
        try:
            while not numero.endswith(b"\n"):
                morceau = os.read(lecture, 16)
                if not morceau:
                    etat = self.etat()
                    self.arreter()
                    raise RuntimeError("Xvfb n'a pas démarré\n" + etat)
                numero += morceau
        finally:
            os.close(lecture)
        self.display = ":" + numero.decode().strip()
        return self

    def etat(self):
        """Whether the server still runs, and the last of its messages."""
        if self.proc is None:
            return "Xvfb arrêté"
        statut = self.proc.poll()
        texte = "Xvfb en marche" if statut is None else f"Xvfb terminé (statut {statut})"
        if self.messages is not None:
            self.messages.seek(0)
            lignes = self.messages.read().decode("utf-8", "replace").splitlines()[-20:]
            texte += "".join("\n  " + ligne for ligne in lignes)
        return texte

    def arreter(self):
        if self.proc is not None:
            terminer(self.proc)
            self.proc = None
        if self.messages is not None:
            self.messages.close()
            self.messages = None

    def __enter__(self):
        return self.demarrer()

    def __exit__(self, *args):
        self.arreter()


def env_fenetre(display, sans_gpu=True):
    """The variables that put a GTK/WebKit window on `display` (X11, no
    accessibility bus). Xvfb has no GPU: there the page draws without
    compositing (`sans_gpu`)."""
    env = {"DISPLAY": display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1"}
    if sans_gpu:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    return env
