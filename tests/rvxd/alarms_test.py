"""Alarms that arrive: who is told what, once, in words; what a channel may read; what hangs and what fails."""

import http.server
import json
import os
import pathlib
import subprocess
import tempfile
import threading
import time

from client import ROOT, Case, PATIENCE, check, machine, until

FAILS = {"at": 5000, "fail_member": {"array": "md_d0", "disk": "sdb"}}


class Alarms(Case):
    def channels(self, **files):
        """A folder of channels; "%" in a file is a folder for what they leave behind."""
        folder = pathlib.Path(self.enterContext(tempfile.TemporaryDirectory(prefix="channels")))
        for name, text in files.items():
            self.put(folder / f"{name}.conf", text.replace("%", str(folder)).replace("\n", "\ncleared = 1s\n", 1))
        self.put(folder / "sendmail", f'#!/bin/sh\nwhile [ -e {folder}/hang ]; do sleep 0.1; done\ncat >{folder}/mail.new.$$ && mv {folder}/mail.new.$$ {folder}/mail.$$\n', 0o755)
        self.put(folder / "program", f'#!/bin/sh\ncat >{folder}/json.$$\necho "$@|$RVX_PHASE|$RVX_SERIAL" >>{folder}/called\n[ ! -e {folder}/fail ] || {{ echo it is full; exit 3; }}\n', 0o755)
        return folder

    @staticmethod
    def put(path, text, mode=0o600):
        path.write_text(text, errors="surrogateescape")
        path.chmod(mode)

    @staticmethod
    def mails(folder):
        return [path.read_text() for path in sorted(folder.glob("mail.[0-9]*"), key=lambda path: path.stat().st_mtime_ns)]

    @staticmethod
    def called(folder):
        return (folder / "called").read_text().splitlines() if (folder / "called").exists() else []

    def listener(self, status=200):
        """Where a webhook leads: what came there."""
        posts = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                posts.append((self.path, dict(self.headers), self.rfile.read(int(self.headers["Content-Length"]))))
                self.send_response(status)
                self.end_headers()
                self.wfile.write(b"thanks")

            do_GET = lambda self: (posts.append((self.path, dict(self.headers), None)), self.send_response(204), self.end_headers())
            log_message = lambda *_: None

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return posts, f"http://127.0.0.1:{server.server_port}"

    def rvxctl(self, daemon, *words):
        done = subprocess.run([os.environ["RVXCTL"], "--socket", daemon.path, *words], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr

    def test_a_failing_member_is_told_once_by_each_channel(self):
        """Two messages for one fault, none, one more after a restart, a clearing before the end or none."""
        posts, url = self.listener()
        folder = self.channels(mail="type = mail\nto = root, a@b\nsendmail = %/sendmail\n", calls="type = program\nprogram = %/program\n",
                               hook=f"type = webhook\nurl = {url}/a\nheader = X-Key: geheim\ntemplate = %/template\n", beat=f"type = heartbeat\nurl = {url}/beat\ninterval = 1s\n")
        self.put(folder / "beat.conf", f"type = heartbeat\nurl = {url}/beat\ninterval = 1s\n")
        self.put(folder / "template", '{"title": "<{{text}}>", "code": {{code}}, "disks": {{disks}}, "kept": "{{unknown}}"}', 0o600)
        described = machine("abc", [{"level": "raid1", "members": ["sda", None], "faulty": ["sdb"]}])
        described["disks"][1]["serial"] = "S-1"
        daemon = self.daemon(described, "--channels", folder)
        hooks = lambda: [post for post in posts if post[0] == "/a"]
        all_told = lambda count: until(lambda: [len(self.mails(folder)), len(self.called(folder)), len(hooks())] == [count] * 3, f"{count} messages a channel")
        all_told(1)
        mail = self.mails(folder)[0]
        for part in ("To: root, a@b\n", " md_d0 CRITICAL: array degraded, disk failed; sdb, serial number S-1\n", "\n\nOn ", "failed: sdb", "If one more member fails, data is lost.",
                     "'rvxctl spare release sdb', replace the disk", "X-RVX-Condition: array-degraded\n"):
            self.assertIn(part, mail)
        self.assertEqual(self.called(folder), ['Fail /dev/md_d0 /dev/sdb|began|S-1'])
        whole = json.loads(next(folder.glob("json.*")).read_text())
        self.assertEqual([one["id"] for one in whole["conditions"]], ["array-degraded:md_d0", "disk-failed:sdb"])
        _, headers, body = hooks()[0]
        filled = json.loads(body)
        self.assertEqual((headers["X-Key"], headers["Content-Type"], filled["title"], filled["code"], filled["disks"][0]["name"], filled["kept"]),
                         ("geheim", "application/json", f"<{whole['text']}>", 10078, "sdb", "{{unknown}}"))
        self.assertIn(("/beat", None), [(path, body) for path, _, body in posts])
        daemon.stop()
        daemon.start()
        time.sleep(4)
        all_told(1)
        daemon.carry_out("spare.release", disk="sdb")
        gone = [(one["id"], disk["serial"], disk["state"]) for one in daemon.get("/v1/conditions")["conditions"] for disk in one["disks"]]
        self.assertEqual(gone, [("array-degraded:md_d0", "S-1", "gone")], "whoever is to pull it learns which it is")
        daemon.carry_out("spare.add", disk="sdc", array="md_d0")
        all_told(2)
        self.assertIn(" is over, after ", self.mails(folder)[1])
        self.assertEqual(self.called(folder)[1], "RebuildFinished /dev/md_d0 /dev/sdb|cleared|S-1")
        listed = {one["channel"]: one for one in daemon.get("/v1/notify")["channels"]}
        self.assertEqual({name: (one["type"], one["target"], one["state"]) for name, one in listed.items()},
                         {"mail": ("mail", "root, a@b", "ok"), "calls": ("program", f"{folder}/program", "ok"), "hook": ("webhook", url, "ok"),
                          "beat": ("heartbeat", url, "ok"), "journal": ("journal", None, "ok")})
        self.assertNotIn("geheim", json.dumps(daemon.get("/v1/notify")) + daemon.log.read_text())

    def test_what_hangs_or_fails_is_nobody_elses_matter(self):
        """A mail program that hangs and with it every alarm, or rvxd; a channel of whose silence nobody learns."""
        folder = self.channels(mail="type = mail\nto = root\nsendmail = %/sendmail\ntimeout = 2s\n", calls="type = program\nprogram = %/program\n", wrong="type = mail\nfrom = me\n")
        (folder / "hang").touch()
        daemon = self.daemon(machine("ab", ["ab"], script=[FAILS], rehearsed=False), "--channels", folder)
        until(lambda: any("md_d0" in line for line in self.called(folder)), "the program is called")
        self.assertEqual(self.mails(folder), [])
        status, text = self.rvxctl(daemon, "notify", "test", "mail")
        self.assertEqual(status, 1)
        self.assertRegex(text, "^mail +FAILED +it took longer than its timeout, and was stopped\n$")
        (folder / "hang").unlink()
        status, text = self.rvxctl(daemon, "notify", "test", "mail")
        self.assertEqual((status, text.split()[:2]), (0, ["mail", "delivered"]))
        until(lambda: any("md_d0" in mail for mail in self.mails(folder)), "what was missed is told", 60)
        (folder / "fail").touch()
        status, text = self.rvxctl(daemon, "notify", "test")
        self.assertEqual(status, 1)
        self.assertRegex(text, "calls +FAILED +.*/program ended with status 3: it is full\n")
        self.assertRegex(text, "wrong +FAILED +.*/wrong.conf: \"to\" is missing: who gets the mail\n")
        self.assertIn('wrong.conf: "to" is missing', [one["text"] for one in daemon.get("/v1/conditions")["conditions"] if one["id"] == "notify-failing:wrong"][0])
        self.assertIn("alarms cannot be sent", daemon.get("/v1/health")["headline"])
        self.assertEqual(self.rvxctl(daemon, "notify", "test", "nobody")[0], 3)
        (folder / "hang").touch()
        threading.Thread(target=self.rvxctl, args=(daemon, "notify", "test", "mail"), daemon=True).start()
        time.sleep(0.5)
        self.assertLess(daemon.stop(), 5 * PATIENCE)

    def test_a_secret_that_others_can_read_is_refused(self):
        """A password for everybody on the machine; a program that anybody may put in the place of ours."""
        folder = self.channels()
        url = f"url-file = {folder}/url\n"
        self.put(folder / "url", "https://user:geheim@example.org/geheim\n")
        refusals = {"open": ("type = webhook\nurl = http://x/\n", 0o644, "line 2: others may read the secret in .*/open.conf: 'chmod 600 "),
                    "header": (f"type = webhook\n{url}header = A: b\n", 0o644, "line 3: others may read"),
                    "written": ("type = mail\nto = root\n", 0o666, "others may write to .*: 'chmod go-w"),
                    "key": ("type = mail\n# to\nprogram = /x\n", 0o600, "line 3: \"program\" is no key of type mail: severity, "),
                    "relative": ("type = program\nprogram = true\n", 0o600, "line 2: the path does not begin with a slash"),
                    "reminder": ("type = mail\nreminder = 5min\n", 0o600, "line 2: a reminder comes once an hour at most"),
                    "time": ("type = mail\ndelay = 5\n", 0o600, "line 2: \"5\" is no time such as 30s"),
                    "theirs": (f"type = program\nprogram = {folder}/theirs\n", 0o600, "others may change .*/theirs, and .*/theirs would run"),
                    "link": (f"type = program\nprogram = {folder}/link\n", 0o600, "others may change .*/wide, and .*/link would run"),
                    "elsewhere": (f"type = webhook\nurl-file = {folder}/wide/url\n", 0o600, "others may change .*/wide, and what .*/wide/url says would be"),
                    "shown": (f"type = webhook\n{url}template = {folder}/shown\n", 0o600, "line 3: others may read the secret in .*/shown"),
                    "control": ("type = webhook\nurl = http://x/\ncontent-type = text/plain\rX-Admin: yes\n", 0o600, "line 3: there is a control character"),
                    "bytes": ("type = webhook\nurl = http://x/\udcff\n", 0o600, "bytes.conf is not written in UTF-8"),
                    "lines": (f"type = webhook\nurl-file = {folder}/lines\n", 0o600, "line 2: the address is more than one line of text"),
                    "lost": ("type = webhook\nhttps://geheim/?a=b\n", 0o600, "line 2: it has no key of type webhook: severity, "),
                    "none": ("to = root\n", 0o600, "line 1: \"type\" comes first")}
        self.put(folder / "theirs", "#!/bin/sh\n", 0o777)
        self.put(folder / "lines", "http://x/\0/y\n")
        (folder / "wide").mkdir()
        (folder / "wide").chmod(0o777)
        self.put(folder / "wide/program", "#!/bin/sh\n", 0o755)
        (folder / "link").symlink_to("wide/program")
        self.put(folder / "wide/url", "http://x/\n")
        self.put(folder / "shown", "{}", 0o644)
        for name, (text, mode, _) in refusals.items():
            self.put(folder / f"{name}.conf", text, mode)
        self.put(folder / "fine.conf", f"type = webhook\n{url}", 0o644)
        self.put(folder / "slash.conf", "type = webhook\nurl = https://user:geheim/1@example.org/\n")
        daemon = self.daemon(machine(), "--channels", folder)
        listed = {one["channel"]: one for one in daemon.get("/v1/notify")["channels"]}
        for name, (_, _, why) in refusals.items():
            with self.subTest(name):
                self.assertEqual(listed[name]["state"], "refused")
                self.assertRegex(listed[name]["text"], f"{folder}/{name}.conf.*{why}")
        self.assertEqual((listed["fine"]["state"], listed["fine"]["target"]), ("ok", "https://example.org"))
        self.put(folder / "url", "https://x/", 0o640)
        until(lambda: [one["state"] for one in daemon.get("/v1/notify")["channels"] if one["channel"] == "fine"] == ["refused"])
        self.assertNotIn("geheim", json.dumps([daemon.get("/v1/notify"), daemon.get("/v1/conditions")]) + daemon.log.read_text())

    def test_a_member_that_is_missing_since_boot_is_announced(self):
        """A disk that died while the machine was off, of which nobody is told, or not which one it was."""
        folder = self.channels(calls="type = program\nprogram = %/program\n")
        whole = machine("abc", ["ab"])
        whole["disks"][1]["serial"] = "S-B"
        daemon = self.daemon(whole, "--channels", folder)
        until(lambda: "S-B" in (daemon.state / "members.json").read_text())
        daemon.stop()
        without = machine("abc", [{"level": "raid1", "members": ["sda", None]}])  # another one is sdb by now
        (daemon.state.parent / "machine.json").write_text(json.dumps(without))
        daemon.start()
        until(lambda: self.called(folder))
        self.assertEqual(self.called(folder), ["DegradedArray /dev/md_d0|began|S-B"])
        status, text = self.rvxctl(daemon, "condition", "list")
        self.assertRegex(text, r"array-degraded:md_d0 +critical +20[0-9-]+ [0-9:]+ +no +1 of 2 members works")
        self.assertEqual(self.rvxctl(daemon, "condition", "acknowledge", "array-degraded:md_d0"), (0, "There are no more reminders of array-degraded:md_d0.\n"))
        self.assertRegex(self.rvxctl(daemon, "condition", "list")[1], " yes +1 of 2")
        self.assertEqual(self.rvxctl(daemon, "condition", "acknowledge", "disk-failed:sdz")[0], 3)

    def test_spares_that_are_expected(self):
        """A hot spare that was used up, or forgotten, and nobody knows."""
        daemon = self.daemon(machine("abcd", ["ab"]))
        told = lambda: [one["text"] for one in daemon.get("/v1/conditions")["conditions"] if one["kind"] == "spare-missing"]
        status, text = self.rvxctl(daemon, "spare", "expect", "md_d0", "1")
        self.assertEqual((status, text), (0, "md_d0: fewer than 1 spare is a warning from now on.\n"))
        self.assertEqual(told(), ["0 of the 1 spares that it is to have are there"])
        self.assertEqual((daemon.get("/v1/health")["level"], daemon.get("/v1/health")["headline"]), ("warning", "1 spare missing"))
        self.assertEqual(self.rvxctl(daemon, "check")[0], 1)
        daemon.stop()
        daemon.start()
        self.assertEqual(daemon.get("/v1/arrays/md_d0")["sparesWanted"], 1)
        daemon.carry_out("spare.add", disk="sdc", array="md_d0")
        self.assertEqual(told(), [])
        for body in ({"spares": {"md_d9": 1}}, {"spares": {"md_d0": 33}}, {"spares": {"md_d0": -1}}, {"spares": 1}):
            daemon.raw("PUT", "/v1/settings", json.dumps(body), {"If-Match": "*"})
            self.assertEqual(daemon.raw("PUT", "/v1/settings", json.dumps(body), {"If-Match": "*"}).status, 422)
        self.assertEqual(self.rvxctl(daemon, "spare", "expect", "md_d0", "any"), (0, "md_d0 may have any number of spares.\n"))
        self.assertEqual(daemon.get("/v1/settings")["spares"], {})
