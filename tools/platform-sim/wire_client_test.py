#!/usr/bin/env python3
"""A client of the simulator written from the wire contract alone (Python
standard library only, not the project's SDK): it reads the CLI files and
ca.pem the simulator writes, signs a Machine/List call with the v1 scheme,
and checks that the simulator answers it, and refuses a wrong signature
with the access-denied problem.

Usage: wire_client_test.py PATH/TO/platform-sim
"""
import datetime
import hashlib
import hmac
import http.client
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SIM = None


def read_profiles(path):
    """The tiny YAML subset the simulator writes: profile -> {key: value}."""
    profiles, current = {}, None
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for line in lines:
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        indent = len(line) - len(line.lstrip())
        key, _, value = line.strip().partition(":")
        value = value.strip().strip('"')
        if indent == 2:
            current = profiles.setdefault(key, {})
        elif indent >= 4 and current is not None and value:
            current[key] = value
    return profiles


def sign(method, path, body, host, service, region, resource, operation, key_id, secret, when):
    amz = when.strftime("%Y%m%dT%H%M%SZ")
    day = when.strftime("%Y%m%d")
    digest = hashlib.sha256(body).hexdigest()
    headers = {
        "X-Fhl-Content-Sha256": digest,
        "X-Fhl-Date": amz,
        "X-Fhl-Operation": operation,
        "X-Fhl-Region": region,
        "X-Fhl-Resource": resource,
        "X-Fhl-Service": service,
    }
    names = sorted(headers)
    canonical = "\n".join([
        method, path, "",
        "\n".join(f"{n}:{headers[n].strip()}" for n in names) + "\n",
        ";".join(n.lower() for n in names),
        digest,
    ])
    scope = f"{day}/{region}/{service}/fhl1_request"
    to_sign = "\n".join(["FHL1-HMAC-SHA256", amz, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("fhl1" + secret).encode()
    for part in (day, region, service, "fhl1_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    headers["Authorization"] = (f"FHL1-HMAC-SHA256 Credential={key_id}/{scope}, "
                                f"SignedHeaders={';'.join(n.lower() for n in names)}, Signature={signature}")
    return headers


class LoopbackHTTPS(http.client.HTTPSConnection):
    """Connects to 127.0.0.1 but speaks TLS (SNI, certificate check) and
    HTTP (Host) for the *.localhost name, which the resolver may not know."""

    def connect(self):
        sock = socket.create_connection(("127.0.0.1", self.port), self.timeout)
        self.sock = self._context.wrap_socket(sock, server_hostname=self.host)


class WireClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.proc = subprocess.Popen([SIM, "--listen", "127.0.0.1:0", "--data", cls.dir.name, "--clock", "manual"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = cls.proc.stdout.readline()
        m = re.fullmatch(r"platform-sim ready: api domain localhost:(\d+)\n", line)
        if not m:
            cls.proc.kill()
            raise RuntimeError(f"no ready line: {line!r}")
        cls.port = int(m.group(1))
        cls.ctx = ssl.create_default_context(cafile=os.path.join(cls.dir.name, "ca.pem"))
        cls.creds = read_profiles(os.path.join(cls.dir.name, "credentials.yml"))
        cls.settings = read_profiles(os.path.join(cls.dir.name, "settings.yml"))

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.stderr = cls.proc.communicate(timeout=10)[1]
        cls.dir.cleanup()
        assert cls.proc.returncode == 0, f"exit status {cls.proc.returncode}"

    def request(self, profile, mutate=None, service="marlet", resource="Machine", operation="List"):
        """The host, path, body and headers of one signed call."""
        region = self.settings[profile]["region"]
        host = f"{service}.{region}.localhost"
        body = b"{}"
        path = f"/api/{resource}/{operation}"
        headers = sign("POST", path, body, f"{host}:{self.port}", service, region, resource, operation,
                       self.creds[profile]["accessKeyID"], self.creds[profile]["secretAccessKey"],
                       datetime.datetime.now(datetime.timezone.utc))
        headers["Content-Type"] = f"application/tamberly.fernhollow.{service}.{resource.lower()}{operation.lower()}input+json"
        if mutate:
            mutate(headers)
        return host, path, body, headers

    def call(self, profile, mutate=None, **route):
        host, path, body, headers = self.request(profile, mutate, **route)
        conn = LoopbackHTTPS(host, self.port, context=self.ctx, timeout=10)
        conn.request("POST", path, body=body, headers=headers)
        res = conn.getresponse()
        data = res.read()
        conn.close()
        return res.status, res.getheader("Content-Type"), json.loads(data)

    def test_signed_list_returns_machines_of_the_profiles_region(self):
        for profile, some_id in (("default", "m-web-01"), ("work", "m-nyc-11")):
            with self.subTest(profile=profile):
                status, ctype, body = self.call(profile)
                self.assertEqual(status, 200)
                self.assertTrue(ctype.startswith("application/tamberly.fernhollow.marlet.machinelistoutput+json"))
                ids = [m["id"] for m in body["machines"]]
                self.assertIn(some_id, ids)

    def test_wrong_signatures_are_refused_with_access_denied(self):
        def flip_last_hex(h):
            auth = h["Authorization"]
            h["Authorization"] = auth[:-1] + ("0" if auth[-1] != "0" else "1")

        def drop(h):
            del h["Authorization"]

        def other_secret(h):
            h["X-Fhl-Operation"] = "Get"  # signed for another operation than the route

        for name, mutate in (("flipped", flip_last_hex), ("missing", drop), ("other operation", other_secret)):
            with self.subTest(name):
                status, ctype, body = self.call("default", mutate)
                self.assertEqual(status, 403)
                self.assertTrue(ctype.startswith("application/tamberly.fernhollow.plinth.accessdeniedproblem+json"))
                self.assertIn("access denied", body["message"])

    def test_two_hundred_concurrent_signed_lists_over_eight_connections(self):
        threads, each = 8, 25
        failures, done = [], []

        def worker():
            host, _, _, _ = self.request("default")
            conn = LoopbackHTTPS(host, self.port, context=self.ctx, timeout=30)
            try:
                for _ in range(each):
                    _, path, body, headers = self.request("default")
                    conn.request("POST", path, body=body, headers=headers)
                    res = conn.getresponse()
                    data = json.loads(res.read())
                    if res.status != 200 or len(data.get("machines", [])) != 10:
                        failures.append((res.status, data))
                    else:
                        done.append(1)
            except Exception as e:  # noqa: BLE001 - any failure fails the test below
                failures.append(repr(e))
            finally:
                conn.close()

        began = time.monotonic()
        pool = [threading.Thread(target=worker) for _ in range(threads)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        seconds = time.monotonic() - began
        self.assertEqual(failures, [])
        self.assertEqual(len(done), threads * each)
        print(f"\n[ throughput ] {threads * each} signed Machine/List calls over {threads} keep-alive "
              f"connections in {seconds:.2f} s: {threads * each / seconds:.0f} requests/s", file=sys.stderr)


if __name__ == "__main__":
    SIM = sys.argv.pop(1)
    unittest.main()
