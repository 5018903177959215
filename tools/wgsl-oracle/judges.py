"""The two judges of a program: our shader-tool (then spirv-val on its SPIR-V) and Dawn."""
import json
import os
import re
import select
import subprocess
import threading
import time


# The capabilities that stand for WGSL as Dawn takes it: the validator's default set, and what the
# extensions Dawn enables need (f16 is the `enable f16` directive's alone). The others (push
# constants, f64, 64-bit integers, ray queries, multiview, ...) are no part of WGSL.
WGSL_CAPABILITIES = "multisampled_shading,cube_array_textures,clip_distance,dual_source_blending,subgroup,primitive_index"

_ANSI = re.compile(r"\x1b\[[0-9;]*m")
TIMEOUT = 20


def first_error(stderr):
    """The first error message in a shader-tool's or spirv-val's output. A headline that only
    says which item is invalid gets its first cause (the first '= ' note) after it."""
    text = _ANSI.sub("", stderr)
    lines = text.splitlines()
    for i, line in enumerate(lines):
        s = line.strip()
        for head in ("error: ", "error[", "spv back error: ", "wgsl back error: "):
            k = s.find(head)
            if k >= 0:
                rest = s[k + len(head):].strip()
                if head == "error[":
                    rest = rest.split("]: ", 1)[-1]
                if rest.endswith("is invalid"):
                    for note in lines[i + 1 :]:
                        n = note.strip()
                        if n.startswith("error"):
                            break
                        if n.startswith("= "):
                            return rest + ": " + n[2:].strip()
                return rest
    for line in text.splitlines():
        if line.strip():
            return line.strip()
    return ""


class Ours:
    """Runs shader-tool validate, then for an accepted program shader-tool spv and spirv-val."""

    def __init__(self, tool, spirv_val, capabilities, work):
        self.tool = tool
        self.spirv_val = spirv_val
        self.capabilities = capabilities
        self.work = work
        self._n = 0
        self._lock = threading.Lock()

    def _path(self):
        with self._lock:
            self._n += 1
            n = self._n
        return os.path.join(self.work, f"t{threading.get_ident() % 100000}-{n}")

    def _run(self, args, stdout_only=False):
        """(exit code, output); with stdout_only, what the tool wrote there when it succeeded (its
        warnings go to stderr and are no part of a written program)."""
        env = dict(os.environ, NO_COLOR="1")
        try:
            p = subprocess.run(args, capture_output=True, timeout=TIMEOUT, env=env)
        except subprocess.TimeoutExpired:
            return None, f"no answer in {TIMEOUT} s"
        out = p.stdout.decode("utf-8", "replace")
        if stdout_only and p.returncode == 0:
            return 0, out
        return p.returncode, out + p.stderr.decode("utf-8", "replace")

    def _interface(self, path):
        """(exit code, output) of shader-tool interface: the entry points' interfaces when the
        program is valid with the capabilities, else the error."""
        cmd = [self.tool, "interface"]
        if self.capabilities:
            cmd += ["--capabilities", self.capabilities]
        return self._run(cmd + [path], stdout_only=True)

    def judge(self, code, path=None, spirv=True, constants=None):
        """{ok, error, crash, interface, wgsl: {ok, error, text, interface}, pipelines: [{stage,
        entry, spv: {ok, error}, spirv_val: {ok, error}}]} for one program; each entry point
        is written as its own pipeline's module, with the override values of constants."""
        own = path is None
        path = path or self._path() + ".wgsl"
        if own:
            with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(code)
        try:
            rc, out = self._interface(path)
            res = {"ok": rc == 0}
            if rc not in (0, 1):
                res["crash"] = True
                res["error"] = _crash_message(rc, out)
                return res
            if rc != 0:
                res["error"] = first_error(out)
                return res
            res["interface"] = out
            # What the WGSL writer makes of it, for the other implementation to read, and the
            # interfaces our front end reads in that text, to compare with the original's.
            rc, out = self._run([self.tool, "wgsl", path], stdout_only=True)
            if rc not in (0, 1):
                res["wgsl"] = {"ok": False, "error": _crash_message(rc, out), "crash": True}
            elif rc != 0:
                res["wgsl"] = {"ok": False, "error": first_error(out)}
            else:
                res["wgsl"] = {"ok": True, "text": out}
                written = path + ".w.wgsl"
                with open(written, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(out)
                rc, again = self._interface(written)
                res["wgsl"]["interface"] = again if rc == 0 else "refused: " + (
                    first_error(again) if rc == 1 else _crash_message(rc, again))
                _remove(written)
            if not spirv:
                return res
            res["pipelines"] = [self._pipeline(path, stage, entry, constants or {})
                                for stage, entry in interface_entries(res["interface"])]
            return res
        finally:
            if own:
                _remove(path)

    def _pipeline(self, path, stage, entry, constants):
        spv = path + ".spv"
        cmd = [self.tool, "spv", path, "--stage", stage, "--entry", entry, "-o", spv]
        for k, v in sorted(constants.items()):
            cmd[2:2] = ["--override", f"{k}={v!r}"]
        rc, out = self._run(cmd)
        res = {"stage": stage, "entry": entry}
        if rc not in (0, 1):
            res["spv"] = {"ok": False, "error": _crash_message(rc, out), "crash": True}
            return res
        res["spv"] = {"ok": rc == 0}
        if rc != 0:
            res["spv"]["error"] = first_error(out)
            return res
        rc, out = self._run([self.spirv_val, "--target-env", "vulkan1.3", spv])
        res["spirv_val"] = {"ok": rc == 0}
        if rc != 0:
            res["spirv_val"]["error"] = first_error(out)
        _remove(spv)
        return res


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


_ENTRY = re.compile(r"^entry (vertex|fragment|compute) (\S+)")
_IO = re.compile(r"^  (in|out) @(location|builtin)\((\w+)\)(.*) (\S+)$")


def interface_entries(text):
    """(stage, name) of each entry point in shader-tool interface's output."""
    return [(m.group(1), m.group(2)) for m in map(_ENTRY.match, (text or "").splitlines()) if m]


def _kind(typ):
    """f, i or u: the scalar kind a vertex format or colour target must have for a type."""
    m = re.search(r"\b([fiu])\d+\b", typ)
    return m.group(1) if m else "f"


def pipelines(interface, constants):
    """What Dawn needs to make each entry point's pipeline from our front end's reading of its
    interface: vertex inputs, colour targets, and for a fragment stage a vertex stage (the
    partner module) whose outputs are its inputs."""
    out = []
    current = None
    for line in (interface or "").splitlines():
        m = _ENTRY.match(line)
        if m:
            current = {"stage": m.group(1), "entry": m.group(2), "constants": constants, "inputs": [],
                       "outputs": [], "varyings": []}
            out.append(current)
            continue
        m = _IO.match(line)
        if not m or current is None:
            continue
        direction, what, value, rest, typ = m.groups()
        if direction == "out" and what == "builtin" and value == "frag_depth":
            current["depth"] = True
        if what != "location":
            continue
        entry = {"location": int(value), "kind": _kind(typ)}
        blend = re.search(r"@blend_src\((\d+)\)", rest)
        if blend:
            entry["blend_src"] = int(blend.group(1))
        if direction == "in":
            current["inputs"].append(entry)
            interp = re.search(r"interpolation (\w+)", rest)
            sampling = re.search(r"sampling (\w+)", rest)
            attr = ""
            if interp:
                attr = f" @interpolate({interp.group(1)}"
                attr += f", {sampling.group(1)})" if sampling else ")"
            # A u32 location: one past i32's range is the device limit's to refuse, not the text's.
            current["varyings"].append(f"@location({value}u){attr} v{value}: {typ}")
        else:
            current["outputs"].append(entry)
    for p in out:
        varyings = p.pop("varyings")
        if p["stage"] == "fragment":
            members = ", ".join(["@builtin(position) p: vec4<f32>"] + varyings)
            head = "enable f16;\n" if any("f16" in v for v in varyings) else ""
            p["partner"] = head + f"struct O {{ {members} }}\n@vertex fn main() -> O {{ return O(); }}\n"
    return out


def _crash_message(rc, out):
    if rc is None:
        return out
    last = [l for l in _ANSI.sub("", out).splitlines() if l.strip()]
    tail = last[-1].strip() if last else ""
    how = f"killed by signal {-rc}" if rc < 0 else f"exit code {rc}"
    return f"{how}: {tail}" if tail else how


class Dawn:
    """One `dawn-check.mjs --lines` process, asked one program at a time; a program that
    crashes it or gets no answer is reported so, and the process is started anew."""

    def __init__(self, script, pipelines=True, timeout=TIMEOUT * 3):
        self.script = script
        self.timeout = timeout
        self.pipelines = pipelines
        self.proc = None
        self._lock = threading.Lock()

    def _start(self):
        self.proc = subprocess.Popen(["node", self.script, "--lines"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        self._buf = b""

    def _answer(self):
        """The next answer line; b"" when the process ended, None when it took too long. Dawn's
        own warnings come on the same stdout, so lines that are no answer are passed over."""
        deadline = time.time() + self.timeout
        fd = self.proc.stdout.fileno()
        while True:
            while b"\n" in self._buf:
                line, self._buf = self._buf.split(b"\n", 1)
                if line.startswith(b'{"name"'):
                    return line
            left = deadline - time.time()
            if left <= 0:
                return None
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                return None
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                return b""
            self._buf += chunk

    def close(self):
        if self.proc:
            try:
                self.proc.stdin.close()
                self.proc.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
            self.proc = None

    def _kill(self):
        if self.proc:
            self.proc.kill()
            self.proc.wait()
            self.proc = None

    def judge(self, code, pipelines=()):
        """{ok, errors, pipeline?} or {ok: False, crash: True, errors: [...]}."""
        req = {"name": "p", "code": code}
        if self.pipelines and pipelines:
            req["pipelines"] = list(pipelines)
        line = (json.dumps(req) + "\n").encode("utf-8", "surrogateescape")
        with self._lock:
            for attempt in range(2):
                if self.proc is None:
                    self._start()
                try:
                    self.proc.stdin.write(line)
                    self.proc.stdin.flush()
                except (BrokenPipeError, OSError):
                    self._kill()
                    continue
                answer = self._answer()
                if answer is None:
                    self._kill()
                    return {"ok": False, "crash": True, "errors": ["Dawn gave no answer"]}
                if not answer:
                    # The process died on this program; a start-up failure shows on the second try.
                    self._kill()
                    if attempt == 0:
                        continue
                    return {"ok": False, "crash": True, "errors": ["Dawn crashed"]}
                out = json.loads(answer)
                out.pop("name", None)
                return out
            return {"ok": False, "crash": True, "errors": ["Dawn could not be started"]}
