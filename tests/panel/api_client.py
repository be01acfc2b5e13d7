#!/usr/bin/python3
"""A client of the panel's API that knows only its OpenAPI document.

api_client.py PART PORT ROOT: runs a part of the test (the functions part_...) against a panel on that port of 127.0.0.1,
whose tokens are the names of the roles. ROOT is the appliance root of its decoder. Exit status 1 with what is wrong; 77
when a package of Python is missing.
"""
import http.client
import json
import os
import random
import re
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

try:
    import jsonschema
except ImportError:
    sys.stderr.write("python3-jsonschema is not installed\n")
    sys.exit(77)

PART, PORT, ROOT = sys.argv[1], int(sys.argv[2]), sys.argv[3]
SECRET = "planted-s3cret"
SEED = int(os.environ.get("PANEL_SEED", "4711"))
ROLES = ["none", "viewer", "operator", "admin"]
seen_texts = []


class Wrong(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Wrong(text)


connection = None


def ask(method, path, body=None, token="admin", ctype="application/json", headers=None):
    """Returns (status, type, bytes). All requests take one connection, as long as the panel keeps it."""
    global connection
    fields = dict(headers or {})
    if token:
        fields["Authorization"] = "Bearer " + token
    if body is not None and ctype:
        fields["Content-Type"] = ctype
    data = body if body is None or isinstance(body, bytes) else json.dumps(body).encode()
    connection = connection or http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
    connection.request(method, path, data, fields)
    answer = connection.getresponse()
    content = answer.read()
    seen_texts.append((path, content))
    if answer.will_close:
        connection.close()
        connection = None
    return answer.status, answer.getheader("Content-Type", "").split(";")[0], content


def ask_json(method, path, body=None, token="admin", expect=200):
    status, _, content = ask(method, path, body, token)
    check(status == expect, f"{method} {path} {body}: {status} {content[:300]!r}")
    return json.loads(content)


def json_schema(schema):
    """OpenAPI's `nullable` as JSON Schema has it."""
    if isinstance(schema, list):
        return [json_schema(one) for one in schema]
    if not isinstance(schema, dict):
        return schema
    changed = {key: json_schema(value) for key, value in schema.items() if key != "nullable"}
    return {"anyOf": [changed, {"type": "null"}]} if schema.get("nullable") is True else changed


DOCUMENT = ask_json("GET", "/api/v1/openapi.json", token=None)
SCHEMAS = {name: json_schema(schema) for name, schema in DOCUMENT["components"]["schemas"].items()}


def validate(schema, value, where):
    whole = {**json_schema(schema), "components": {"schemas": SCHEMAS}}
    try:
        jsonschema.validate(value, whole)
    except jsonschema.ValidationError as error:
        raise Wrong(f"{where}: {error.message} at {list(error.absolute_path)}") from None


def operations():
    for path, methods in DOCUMENT["paths"].items():
        for method, operation in methods.items():
            if operation["operationId"] not in ("getSession", "followEvents"):  # of the server
                yield path, method.upper(), operation


def check_documented(operation, status, ctype, content, where):
    described = operation["responses"].get(str(status))
    check(described is not None, f"{where}: status {status} is not documented: {content[:200]!r}")
    check(ctype in described["content"], f"{where}: type {ctype} is not documented")
    if ctype == "application/json":
        validate(described["content"][ctype]["schema"], json.loads(content), where)


def filled(path, values):
    return re.sub(r"\{(\w+)\}", lambda part: urllib.parse.quote(values[part[1]], safe=""), path)


GOOD = {"source": "0", "name": "Decoder.SequenceMode", "file": "0.jpg"}


class Events:
    """Follows the event stream; each event is (seconds, type, value)."""

    def __init__(self, token="operator"):
        self.list = []
        self.ended = False
        self.socket = socket.create_connection(("127.0.0.1", PORT), timeout=60)
        self.socket.sendall(f"GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n"
                            "Accept: text/event-stream\r\n\r\n".encode())
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        kind, rest = "", self.socket.makefile("rb")
        try:
            for line in rest:
                text = line.decode().rstrip("\r\n")
                if text.startswith("event: "):
                    kind = text[7:]
                elif text.startswith("data: "):
                    seen_texts.append(("event " + kind, text.encode()))
                    self.list.append((time.monotonic(), kind, json.loads(text[6:])))
        except (OSError, ValueError):
            pass
        self.ended = True

    def wait(self, kind, wanted=lambda value: True, since=0.0, limit=30):
        until = time.monotonic() + limit
        while time.monotonic() < until:
            for when, one, value in list(self.list):
                if one == kind and when >= since and wanted(value):
                    return when, value
            time.sleep(0.01)
        raise Wrong(f"no event {kind} within {limit} s; there were {[one[1] for one in self.list][-20:]}")

    def close(self):
        self.socket.close()


def configuration():
    """The parameter file without what the decoder itself writes after a button was held."""
    with open(ROOT + "/etc/decoder/decoder.conf", "rb") as file:
        return re.sub(rb"(?m)^Connected *=.*\n", b"", file.read())


# ---- Parts ----------------------------------------------------------------------------------------------------------

def part_replies():
    events = Events()
    events.wait("picture")
    time.sleep(1.5)  # a still
    for path, method, operation in operations():
        if method != "GET" or "hooks" in path:
            continue
        for values in (GOOD, {**GOOD, "source": "1"}, {**GOOD, "source": "99", "name": "No.Such", "file": "x"}):
            address = filled(path, values)
            check_documented(operation, *ask(method, address), address)
    status = ask_json("GET", "/api/v1/status")
    check(status["activity"] == "playing" and status["currentSource"] == 0, f"status {status}")
    check(status["machineState"], "the supervisor runs with -v, so its state is known")
    check(ask("GET", "/api/v1/sources/0/still.jpg")[1] == "image/jpeg", "no still of the source that shows")
    check(ask("GET", "/api/v1/snapshot.png")[2].startswith(b"\x89PNG"), "the snapshot is no PNG")
    check(ask("GET", "/api/v1/pictures/0.jpg")[2].startswith(b"\xff\xd8"), "the picture is no JPEG")
    journal = ask_json("GET", "/api/v1/journal?lines=5")
    check(len(journal) == 5 and journal[-1]["program"], f"journal {journal}")
    check(ask("GET", "/api/v1/journal?lines=0")[0] == 400, "lines=0 is taken")


def part_roles():
    for path, method, operation in operations():
        needed = operation["x-role"]
        if needed == "alarm":
            check(ask(method, path, token="viewer")[0] == 403, f"{method} {path} as viewer")
            # A change without a token might come from another site's page.
            check(ask(method, path, token=None)[0] == (401 if method == "GET" else 403), f"{method} {path} without a token")
            check(ask(method, path, token="alarm")[0] == 400, f"{method} {path} without a source")
            continue
        address = filled(path, GOOD)
        for role in ROLES[:ROLES.index(needed)]:
            status, ctype, content = ask(method, address, {} if method != "GET" else None,
                                         token=None if role == "none" else role)
            check(status == (401 if role == "none" else 403), f"{method} {address} as {role}: {status}")
            check_documented(operation, status, ctype, content, f"{method} {address} as {role}")
    check(ask("GET", "/metrics", token="metrics")[0] == 200, "a token for figures gets none")
    check(ask("GET", "/api/v1/status", token="metrics")[0] == 403, "a token for figures gets the status")
    check(ask("POST", "/api/v1/select", {"source": 0}, token="alarm")[0] == 403, "a token for alarms selects")


TEXTS = ["", "a", "0", "-1", "yes", "Gate", "Decoder.SequenceMode", "../../etc/passwd", "<script>", "\u0000", "\r\nX: 1",
         "ä" * 40, "x" * 3000, "[Encoder.Evil]", "rtsp://127.0.0.1:1/a", "manual", "***", "\U0001f600", "%00", "  b "]
VALUES = [None, True, False, 0, 1, -1, 2 ** 70, 1.5, 1e300, [], [0], [2, 0], [0, 0], {}, {"a": 1}] + TEXTS


def good_value(schema, rng, depth=0):
    if "$ref" in schema:
        schema = DOCUMENT["components"]["schemas"][schema["$ref"].split("/")[-1]]
    if "oneOf" in schema:
        schema = rng.choice(schema["oneOf"])
    kind = schema.get("type")
    if kind == "object":
        value = {key: good_value(one, rng, depth + 1) for key, one in schema.get("properties", {}).items()
                 if key in schema.get("required", []) or rng.random() < 0.5}
        if isinstance(schema.get("additionalProperties"), dict) and rng.random() < 0.8:
            value[rng.choice(["DisplayTime", "Warm", "Decoder.SequenceMode", "Screen.Fit", "Nothing"])] = \
                rng.choice(["yes", "auto", "5", "x", None])
        return value
    if kind == "array":
        return [good_value(schema["items"], rng) for _ in range(rng.randint(1, 3))]
    if kind == "integer":
        return rng.randint(schema.get("minimum", 0), min(schema.get("maximum", 3), 100))
    if kind == "boolean":
        return rng.random() < 0.5
    return rng.choice(TEXTS)


def spoilt(value, rng):
    """The value with one thing changed."""
    if isinstance(value, dict) and value and rng.random() < 0.8:
        changed = dict(value)
        key = rng.choice(list(changed))
        how = rng.random()
        if how < 0.25:
            del changed[key]
        elif how < 0.5:
            changed[rng.choice(["extra", "Source", "$ref"])] = rng.choice(VALUES)
        else:
            changed[key] = spoilt(changed[key], rng) if rng.random() < 0.3 else rng.choice(VALUES)
        return changed
    return rng.choice(VALUES)


def random_request(path, method, operation, rng):
    values = {key: rng.choice([value] * 3 + TEXTS[1:]) for key, value in GOOD.items()}
    address = filled(path, values)
    if rng.random() < 0.2:
        address += "?" + urllib.parse.urlencode({rng.choice(["lines", "of", "source", "text", "x"]): rng.choice(TEXTS)})
    described = operation.get("requestBody", {}).get("content", {})
    if not described or rng.random() < 0.03:
        return address, None if rng.random() < 0.9 else b"{}", "application/json"
    ctype, content = next(iter(described.items()))
    if ctype == "text/plain":
        return address, rng.choice(TEXTS).encode("utf-8", "surrogatepass") * rng.randint(1, 50), ctype
    value = good_value(content["schema"], rng)
    how = rng.random()
    if how < 0.1:
        return address, rng.choice([b"", b"{", b"[]", b"nul", b"\xff\xfe", b"[" * 20000, b'{"a":' * 5000]), ctype
    if how < 0.15:
        return address, json.dumps(value).encode(), rng.choice(["text/plain", "text/html", ""])
    if how < 0.6:
        value = spoilt(value, rng)
    return address, json.dumps(value).encode(), ctype


# Those that stop the picture for many seconds are part of `commands`.
SLOW = {"connect", "disconnect", "lock", "apply", "testSource", "addSource", "removeSource", "orderSources"}


def part_property():
    rng = random.Random(SEED)
    print("seed", SEED)
    all_operations = list(operations())
    kinds = {}
    for count in range(700):
        path, method, operation = rng.choice(all_operations)
        name = operation["operationId"]
        address, body, ctype = random_request(path, method, operation, rng)
        if name in SLOW and count % 10:
            # Only what is refused: a body that is no object.
            body, ctype = rng.choice([b"[]", b"{", b'"x"', b'{"nothing": 1}']), "application/json"
        if name == "changeSource" and body and b"apply" not in body and body.startswith(b"{\"") and count % 5:
            body = b'{"apply": false, ' + body[1:]
        before = configuration()
        where = f"request {count}: {method} {address} {ctype} {(body or b'')[:200]!r}"
        try:
            status, rtype, content = ask(method, address, body, "admin", ctype)
        except (OSError, http.client.HTTPException) as error:
            raise Wrong(f"{where}: {error!r}") from None
        check(status < 500 or status == 503, f"{where}: {status} {content!r}")
        # Not documented: an address that no route has, and bytes that are no HTTP.
        if not (status == 404 and b"error" in content) and not (status == 400 and content == b""):
            check_documented(operation, status, rtype, content, where)
        if status >= 400:
            check(configuration() == before, f"{where}: refused with {status}, but the configuration has changed")
        kinds[status] = kinds.get(status, 0) + 1
    print("answers by status:", dict(sorted(kinds.items())))
    check(kinds.get(200, 0) > 50 and kinds.get(400, 0) > 30 and kinds.get(409, 0) > 5, f"one-sided requests: {kinds}")
    ask_json("GET", "/api/v1/status")


def wait_status(wanted, limit=30):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        status = ask_json("GET", "/api/v1/status")
        if wanted(status):
            return status
        time.sleep(0.05)
    raise Wrong(f"the status did not become as wanted: {status}")


def part_commands():
    post = lambda name, body=None, expect=200: ask_json("POST", "/api/v1/" + name, body, expect=expect)
    post("select", {"source": 1})
    wait_status(lambda status: status["currentSource"] == 1 and status["frame"]["source"] == 1)
    post("select", {"source": "ga"})
    wait_status(lambda status: status["currentSource"] == 0)
    post("select", {"source": "nobody"}, expect=404)
    post("volume", {"percent": 30})
    post("mute", {"muted": True})
    wait_status(lambda status: status["sound"] == {"enabled": True, "volume": 30, "muted": True})
    post("button")
    wait_status(lambda status: status["currentSource"] != 0)
    post("lock")
    wait_status(lambda status: status["activity"] == "locked")
    post("reconnect")
    wait_status(lambda status: status["connected"])
    post("flush")
    post("disconnect")
    check(ask_json("GET", "/api/v1/status")["activity"] == "disconnected", "not disconnected")
    post("connect")
    check(ask_json("GET", "/api/v1/status")["connected"], "not connected")
    check_parameters()
    check_sources()


def check_parameters():
    patch = lambda body, expect=200: ask_json("PATCH", "/api/v1/parameters", body, expect=expect)
    before = configuration()
    refused = patch({"values": {"Screen.Fit": "crop", "Sound.Volume": "900"}}, 409)
    check(set(refused["errors"]) == {"Sound.Volume"} and configuration() == before, f"half of it was written: {refused}")
    patch({"values": {"Screen.Fit": "crop"}, "check": True})
    check(configuration() == before, "a check has written")
    patch({"values": {"Screen.Fit": "crop", "Screen.ShowClock": "yes"}})
    values = {one["name"]: one for one in ask_json("GET", "/api/v1/parameters")}
    check(values["Screen.Fit"]["value"] == "crop" and values["Screen.ShowClock"]["set"], "not written")
    ask_json("PUT", "/api/v1/parameters/Screen.Fit", {"value": "fill"})
    check(ask_json("GET", "/api/v1/parameters/Screen.Fit")["value"] == "fill", "PUT did not write")
    check("bars" in ask_json("PUT", "/api/v1/parameters/Screen.Fit", {"value": "wide"}, expect=409)["error"], "no reason")
    ask_json("DELETE", "/api/v1/parameters/Screen.Fit")
    check(not ask_json("GET", "/api/v1/parameters/Screen.Fit")["set"], "DELETE did not clear")
    password = "/api/v1/parameters/Encoder.Gate.Password"
    check(ask_json("GET", password)["value"] == "***", "the password can be read")
    ask_json("PUT", password, {"value": "***"}, expect=409)
    ask_json("PUT", password, {"value": SECRET + "2"})
    check((SECRET + "2").encode() in configuration(), "the password can't be written")
    ask_json("PUT", "/api/v1/parameters/Encoder.Nobody.Address", {"value": "127.0.0.1"}, expect=409)
    found = ask("POST", "/api/v1/configuration/check", b"[Decoder]\nSequenceMode = both\n", ctype="text/plain")
    check(2 in [one["line"] for one in json.loads(found[2])["findings"]], f"findings {found}")


def check_sources():
    added = ask_json("POST", "/api/v1/sources", {"name": "Fourth", "url": f"rtsp://u:{SECRET}@127.0.0.1:1/", "unchecked": True,
                                                 "apply": False}, expect=201)
    check(added["index"] == 3, f"added {added}")
    names = lambda: [one["name"] for one in ask_json("GET", "/api/v1/sources")["sources"]]
    ask_json("POST", "/api/v1/sources", {"name": "Fourth", "url": "rtsp://127.0.0.1:1/", "unchecked": True}, expect=409)
    ask_json("POST", "/api/v1/sources/order", {"order": [3, 0], "apply": False})
    check(names()[:2] == ["Fourth", "Gate"], f"order {names()}")
    ask_json("PATCH", "/api/v1/sources/0", {"name": "First", "DisplayTime": "7", "apply": False})
    source = ask_json("GET", "/api/v1/sources/0")
    check(source["name"] == "First" and source["displayTime"] == 7, f"changed {source}")
    before = configuration()
    refused = ask_json("PATCH", "/api/v1/sources/0", {"DisplayTime": "8", "AutoEnabled": "perhaps"}, expect=409)
    check(set(refused["errors"]) == {"AutoEnabled"} and configuration() == before, f"half of it was written: {refused}")
    ask_json("DELETE", "/api/v1/sources/0")
    check(names()[0] == "Gate", f"removed {names()}")
    wait_status(lambda status: status["connected"])
    reason = ask_json("POST", "/api/v1/sources/test", {"url": "rtsp://127.0.0.1:1/x"}, expect=409)["error"]
    check(reason, "no reason why the camera can't be played")


def part_alarms():
    hook = "/api/v1/hooks/alarm?"
    events = Events()
    events.wait("status")
    answer = ask_json("GET", hook + urllib.parse.urlencode({"source": 1, "text": "Door", "token": "alarm"}), token=None)
    check(answer["as"] == "alarm", f"manual mode: {answer}")
    events.wait("status", lambda status: status["osd"][2] == "Message: Door" and status["currentSource"] == 1)
    ask_json("PATCH", "/api/v1/parameters", {"values": {"Decoder.SequenceMode": "auto"}})
    ask_json("POST", "/api/v1/apply")
    wait_status(lambda status: status["mode"] == "auto" and status["connected"] and status["activity"] == "playing", 60)
    ask_json("POST", "/api/v1/button")  # a pause, so that the sequence does not go on by itself
    wait_status(lambda status: status["paused"])
    for source, send in ((1, lambda: ask("POST", hook + "token=alarm", b"source=1&text=Person+at+the+yard", None,
                                         "application/x-www-form-urlencoded")),
                         (0, lambda: ask("POST", hook, {"source": "Gate", "text": "Person at the gate"}, "alarm"))):
        begun = time.monotonic()
        status, _, content = send()
        check(status == 200 and json.loads(content)["as"] == "select", f"automatic mode: {status} {content!r}")
        events.wait("status", lambda value: "Person at the" in value["osd"][2] and value["currentSource"] == source, begun)
        events.wait("status", lambda value: value["osd"][2] == "", begun + 1)  # after Alarm.DisplayTime
    with open(ROOT + "/var/log/decoder.log", encoding="utf-8", errors="replace") as file:
        check(file.read().count("MANUAL_ALARM(") == 1 * 2, "an alarm waited and showed later")
    ask_json("PATCH", "/api/v1/parameters", {"values": {"Alarm.Enabled": "no"}})
    check(ask("GET", hook + "source=1&token=alarm", token=None)[0] == 409, "alarms are off")
    check(ask("GET", hook + "source=77&token=alarm", token=None)[0] == 404, "an unknown source")


def part_events():
    events, viewer = Events(), Events("viewer")
    for kind in ("session", "status", "sources", "picture"):
        events.wait(kind)
    validate({"$ref": "#/components/schemas/Status"}, events.wait("status")[1], "status event")
    validate({"$ref": "#/components/schemas/Sources"}, events.wait("sources")[1], "sources event")
    times = []
    for turn in range(6):
        ask("GET", "/api/v1/pictures/0.jpg")  # as a page does
        source = (turn + 1) % 2
        begun = time.monotonic()
        ask_json("POST", "/api/v1/select", {"source": source})
        when, picture = events.wait("picture", lambda value: value["source"] == source, begun)
        times.append(when - begun)
        check(ask("GET", picture["url"])[2].startswith(b"\xff\xd8"), "no picture")
        events.wait("status", lambda value: value["currentSource"] == source, begun)
        events.wait("change", lambda value: value["what"] == "source" and value["value"]["index"] == source, begun)
        time.sleep(1.2)
    print("select to picture event, seconds:", " ".join(f"{one:.3f}" for one in times))
    validate({"$ref": "#/components/schemas/JournalLine"}, events.wait("journal")[1], "journal event")
    check(not [one for one in viewer.list if one[1] == "journal"], "a viewer gets the journal")
    out = subprocess.run(["grep", "-c", ".", "/dev/stdin"], input=ask("GET", "/metrics")[2], capture_output=True, check=False)
    check(int(out.stdout) > 50, "few figures")
    figures = ask("GET", "/metrics")[2].decode()
    counts = re.findall(r"skelmor_source_answer_seconds_count\{[^}]*\} (\d+)", figures)
    check(sum(map(int, counts)) >= 5, f"selections were not measured: {counts}")


def part_secrets():
    events = Events()
    events.wait("sources")
    part_replies()
    ask("POST", "/api/v1/select", {"source": 2})
    time.sleep(2)
    for path in ("status", "sources", "sources/2", "sources/2/explanation"):
        ask("GET", "/api/v1/" + path)
    ask("POST", "/api/v1/select", {"source": 0})
    wait_status(lambda status: status["currentSource"] == 0)
    check_parameters()
    check_sources()
    ask("POST", "/api/v1/sources/test", {"url": f"rtsp://a:{SECRET}@127.0.0.1:1/x", "user": "u", "password": SECRET})
    ask("POST", "/api/v1/sources", {"name": "Bad", "url": f"rtsp://a:{SECRET}@127.0.0.1:1/x"})
    ask("POST", "/api/v1/sources", {"name": "Bad", "url": f"nonsense:{SECRET}@x", "password": SECRET + "\n"})
    time.sleep(1)
    check(len(seen_texts) > 50, "little was seen")
    for where, text in seen_texts:
        check(SECRET.encode() not in text, f"{where} has the password: {text[:2000]!r}")
    with open(ROOT + "/var/log/decoder.log", "rb") as file:
        check(SECRET.encode() not in file.read(), "the log has the password")


try:
    globals()["part_" + PART]()
except Wrong as wrong:
    sys.exit(f"{PART}: {wrong}")
print(PART, "is good")
