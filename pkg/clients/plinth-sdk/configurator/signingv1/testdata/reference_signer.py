#!/usr/bin/python3
"""A second, independent implementation of request signing v1, used by the
signer's tests to check every golden case byte for byte.

Usage: reference_signer.py CASE_DIR
Reads CASE_DIR/context.json and CASE_DIR/request.txt and prints a JSON object
with canonicalRequest, stringToSign, signature, authorization and
signedRequest (the request after signing, in request.txt's format, headers sorted by name).

request.txt: first line "METHOD URL", then one header per line as
"Name:value" (the value is everything after the first colon, spaces kept),
an empty line, and the body bytes to the end of the file.
"""

import hashlib
import hmac
import json
import sys
import urllib.parse
from datetime import datetime, timezone


def read_case(case_dir):
    with open(f"{case_dir}/context.json", encoding="utf-8") as f:
        context = json.load(f)
    with open(f"{case_dir}/request.txt", "rb") as f:
        raw = f.read()
    head, _, body = raw.partition(b"\n\n")
    lines = head.decode("utf-8").split("\n")
    method, url = lines[0].split(" ", 1)
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append([name, value])
    return context, method, url, headers, body


def vendor_header(code, suffix):
    name = f"x-{code}-{suffix}"
    return "-".join(part[:1].upper() + part[1:].lower() for part in name.split("-"))


def set_header(headers, name, value):
    kept = [h for h in headers if h[0] != name]
    # Replace in place when present, so the header keeps its position.
    for i, h in enumerate(headers):
        if h[0] == name:
            kept.insert(min(i, len(kept)), [name, value])
            break
    else:
        kept.append([name, value])
    headers[:] = kept


def sign(context, method, url, headers, body):
    code = context["vendorCode"].lower()
    when = datetime.fromisoformat(context["time"].replace("Z", "+00:00")).astimezone(timezone.utc)
    date = when.strftime("%Y%m%d")
    stamp = when.strftime("%Y%m%dT%H%M%SZ")
    region, service = context["region"], context["service"]
    algorithm = code.upper() + "1-HMAC-SHA256"
    scope = f"{date}/{region}/{service}/{code}1_request"

    body_digest = hashlib.sha256(body).hexdigest()
    for suffix, value in (("date", stamp), ("service", service), ("resource", context["resource"]),
                          ("operation", context["operation"]), ("region", region),
                          ("content-sha256", body_digest)):
        set_header(headers, vendor_header(code, suffix), value)

    wanted = {vendor_header(code, s) for s in ("date", "service", "resource", "operation", "content-sha256", "region")}
    wanted.add("Host")
    values = {}
    for name, value in headers:
        if name in wanted:
            values.setdefault(name, []).append(value)
    names = sorted(values, key=lambda n: n.encode())
    header_lines = [n + ":" + ",".join(v.strip(" \t\n\v\f\r") for v in values[n]) for n in names]
    signed_names = ";".join(n.lower() for n in names)

    parts = urllib.parse.urlsplit(url)
    path = parts.path or "/"
    pairs = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)
    by_key = {}
    for k, v in pairs:
        by_key.setdefault(k, []).append(v)
    query = "&".join(urllib.parse.quote(k, safe="-_.~") + "=" + urllib.parse.quote(v, safe="-_.~")
                     for k in sorted(by_key, key=lambda k: k.encode()) for v in by_key[k])

    canonical = "\n".join([method, path, query, "\n".join(header_lines) + "\n", signed_names, body_digest])
    string_to_sign = "\n".join([algorithm, stamp, scope, hashlib.sha256(canonical.encode()).hexdigest()])

    key = (code + "1" + context["secret"]).encode()
    for part in (date, region, service, code + "1_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    signature = hmac.new(key, string_to_sign.encode(), hashlib.sha256).hexdigest()
    authorization = (f"{algorithm} Credential={context['keyId']}/{scope}, "
                     f"SignedHeaders={signed_names}, Signature={signature}")
    set_header(headers, "Authorization", authorization)

    sent_url = urllib.parse.urlunsplit((parts.scheme, parts.netloc, parts.path, query, parts.fragment))
    # Headers sorted by name (stably) so the comparison does not depend on
    # where a replaced header lands in the list.
    ordered = sorted(headers, key=lambda h: h[0].encode())
    signed_request = "\n".join([f"{method} {sent_url}"] + [f"{n}:{v}" for n, v in ordered]) + "\n\n"
    return {
        "canonicalRequest": canonical,
        "stringToSign": string_to_sign,
        "signature": signature,
        "authorization": authorization,
        "signedRequest": signed_request + body.decode("utf-8"),
    }


if __name__ == "__main__":
    print(json.dumps(sign(*read_case(sys.argv[1]))))
