#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<name>/.

Most targets read their input through LLVM's FuzzedDataProvider, which takes
integers from the end of the data and texts from the front; Seed below builds
such inputs from the values a target reads, in the order it reads them, so
that each seed is a meaningful case rather than random bytes. Run it after
changing what a target reads:  python3 fuzz/make_seeds.py
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    """An input for FuzzedDataProvider, built in consumption order."""

    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order the provider takes them

    def integral(self, value, low, high):
        span = high - low
        value -= low
        assert 0 <= value <= span
        taken = []
        offset = 0
        while offset < 64 and (span >> offset) > 0:
            taken.append(0)
            offset += 8
        for i in range(len(taken)):  # the first byte taken is the most significant
            taken[i] = (value >> (8 * (len(taken) - 1 - i))) & 0xFF
        self.back += bytes(taken)
        return self

    def boolean(self, value):
        return self.integral(1 if value else 0, 0, 255)

    def int32(self, value):
        return self.integral(value, -2**31, 2**31 - 1)

    def uint64(self, value):
        return self.integral(value, 0, 2**64 - 1)

    def raw(self, data):
        self.front += data
        return self

    def wide(self, text, max_units):
        """consumeWide: a length in [0, max_units], then UTF-16LE units."""
        units = text.encode("utf-16-le", "surrogatepass")
        self.integral(len(units) // 2, 0, max_units)
        return self.raw(units)

    def random_length_string(self, data):
        """ConsumeRandomLengthString: the text, ended by a backslash and a NUL."""
        return self.raw(data.replace(b"\\", b"\\\\") + b"\\\x00")

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def wide_bytes(text):
    return text.encode("utf-16-le", "surrogatepass")


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def xml_to_json_seeds():
    cases = {
        "siblings": b"<r><a>1</a><b>2</b></r>",
        "repeated": b"<r><a>1</a><b>2</b><a>3</a><a>4</a></r>",
        "attributes": b'<e id="7">x</e><e id="7"><c>y</c></e>',
        "mixed": b"<e>t1<b>y</b>t2</e>",
        "cdata": b"<e><![CDATA[z]]></e>",
        "empty": b"<a/><b></b>",
        "prolog": b'\xef\xbb\xbf<?xml version="1.0"?><!-- c --><!DOCTYPE r><?pi x?><r>&amp;&#65;&#x42;&lt;</r>',
        "escapes": b'<r q="&quot;&apos;">\t\x01"\\/ \xc3\xa9</r>',
        "notification": b'<toast launch="a"><visual><binding template="T"><text id="1">Hi</text>'
                        b'<text id="2">There</text></binding></visual></toast>',
        "unclosed": b"<r><a>",
    }
    for name, data in cases.items():
        write("xml_to_json", name, data)
    write("xml_to_json", "deep", b"<a>" * 300 + b"</a>" * 300)


def string_utils_seeds():
    def seed(utf8, dst, src, source, utf16, cut=8):
        s = Seed().integral(cut, 0, 64).random_length_string(utf8)
        s.integral(dst, -2, 300).integral(src, -2, 300).wide(source, 300)
        return s.raw(wide_bytes(utf16)).bytes()

    write("string_utils", "ascii", seed(b"abc", 5, 10, "abcdefghij", "abc"))
    write("string_utils", "multibyte", seed("é€𝄞".encode(), 11, 10, "é€𝄞x", "é€𝄞", cut=3))
    write("string_utils", "ill_formed", seed(b"a\xc3", 4, 3, "ab\0cd", "a\ud800b\udc00"))
    write("string_utils", "overlong", seed(b"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80", 1, 1, "", "\udbff"))
    write("string_utils", "zero_counts", seed(b"", 0, 0, "x", ""))


WIDE, NARROW, INT, UNSIGNED, LONGLONG = "wide", "narrow", "int", "unsigned", "longlong"
# The formats of fuzz/wide_format_fuzzer.cpp, by index, with their kinds.
FORMAT_KINDS = [
    [WIDE], [WIDE], [WIDE], [WIDE, INT], [WIDE, INT], [INT], [UNSIGNED, INT], [UNSIGNED, INT],
    [WIDE, WIDE, WIDE], [WIDE, WIDE], [UNSIGNED] * 4, [NARROW], [NARROW, NARROW],
    [NARROW] * 3, [NARROW, NARROW, WIDE], [NARROW, NARROW, UNSIGNED], [WIDE, INT], [WIDE],
    [LONGLONG], [INT, LONGLONG, UNSIGNED, WIDE], [INT, LONGLONG, UNSIGNED, WIDE],
]


def wide_format_seeds():
    def seed(index, values):
        s = Seed().integral(index, 0, len(FORMAT_KINDS) - 1)
        for kind, value in zip(FORMAT_KINDS[index], values):
            s.integral(0 if value is None else 1, 0, 15)
            if value is None:
                continue
            if kind == WIDE:
                s.wide(value, 64)
            elif kind == NARROW:
                s.random_length_string(value)
            elif kind == LONGLONG:
                s.integral(value, -2**63, 2**63 - 1)
            else:
                s.int32(value)
        return s.bytes()

    write("wide_format", "message", seed(0, ["<msgTypes><msgType>a.one</msgType></msgTypes>"]))
    write("wide_format", "null_text", seed(3, [None, -2]))
    write("wide_format", "com_error", seed(6, [-2147467259, 5]))
    write("wide_format", "version", seed(10, [1, 2, 65535, -1]))
    write("wide_format", "utf8", seed(14, [b"vtsc.app", b"\xc3\xa9\xff", "x\ud800"]))
    write("wide_format", "stamp", seed(16, ["12/27/20 14:03:05", 42]))
    write("wide_format", "dropped", seed(18, [-1]))
    write("wide_format", "plain_edges", seed(19, [-2**31, -2**63, -1, None]))
    write("wide_format", "plain_flag_like", seed(20, [0, 2**63 - 1, 0, "x"]))


def record_line_seeds():
    def seed(message, level=10, time_ms=1609077785042, fields=("", "Trellis", "", "", "", "Trellis"),
             real_keys=True):
        s = Seed().boolean(real_keys)
        s.integral(time_ms, 1, 2**64 - 1).int32(level).uint64(912)
        for field in fields:
            s.wide(field, 12).boolean(False)
        return s.raw(wide_bytes(message)).bytes()

    write("record_line", "plain", seed("Logger initialized!"))
    write("record_line", "password", seed("<Password>hunter2</PASSWORD> and <password>x</password>", 50))
    write("record_line", "user_and_username", seed("<user>u</user><username>n</username><proxy-user>p", 30))
    write("record_line", "closing_first", seed("</user> a <user>secret", 15))
    write("record_line", "empty_element", seed("<password></password><proxypassword>y</proxypassword>"))
    write("record_line", "token", seed("Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig", 20))
    write("record_line", "half_token", seed("only .eyJ once", 70, time_ms=2**63))
    write("record_line", "spellings", seed(
        "<x:Password a=\"1\" >s</x:password > <login user = 'u' password=\"p\"/>", 30))
    write("record_line", "json_members", seed(
        "{\"password\": \"s\\\"q\", \"@user\":\"u\", \"proxy-user\":[{\"#text\":\"a\"}]}", 30))
    write("record_line", "control_characters", seed(
        "id\r\n12/27/20 14:03:05:042 | [ERROR] | \x1b[31m\\\t\x7f\u0085\u2028", 50,
        fields=("a\rb", "Trellis", "\x00", "", "\u009b", "Trellis")))
    write("record_line", "ordinary_text", seed(
        "<p>C:\\dir\\file</p>\n\t<j>{\"a\":\"q\\\"\\n\"}</j> \\r\\n", 30,
        fields=("C:\\x", "Trellis", "\t", "", "", "Trellis")))
    write("record_line", "quoted_members", seed(
        "{'password': 'it\\'s', 'user': ['a', \"b\"]} login (user: \"al\") password = 'p'", 30))
    write("record_line", "escaped_markup", seed(
        "&lt;x:Password a=&quot;1&quot;&gt;s&lt;/x:password &gt; "
        "&lt;proxy password=&apos;p&apos;/&gt; Tom &amp; Jerry", 30))
    write("record_line", "mentions", seed("Wrong password: try again; the 'user' field", 40))


def log_reader_seeds():
    # Raw log files: the byte-order mark, then UTF-16LE lines ended by CR LF.
    def log(*lines, mark=True, tail=""):
        return (b"\xff\xfe" if mark else b"") + b"".join(wide_bytes(line + "\r\n") for line in lines) + \
            wide_bytes(tail)

    write("log_reader", "records", log(
        "12/27/20 14:03:05:042 | [TRACE] |  | Trellis |  |  |  | Trellis | 912 | Logger initialized!",
        "12/27/20 14:03:05:043 | [ALL] | a | b | c | d | e | f | 1 | x | y"))
    write("log_reader", "escapes", log(
        "01/05/26 08:05:09:250 | [WARN] |  | Trellis | c\\\\3 |  | tab\\there |  | 7 | id\\r\\n"
        "01/05/26 08:05:09:250 | [ERROR] | forged \\x1B[31m \\u2028 \\q"))
    write("log_reader", "as_written", log(
        "01/05/26 08:05:09:250 | [DEBUG] |  | Trellis | C:\\dir |  |  |  | 7 | "
        "<p>C:\\dir\\file</p>\tindented {\"a\":\"b\\\"c\"} \\n two characters",
        "\ufeff\r\r", tail="\r"))
    write("log_reader", "older_lines", log(
        "01/05/26 08:05:09:250 | [INFO] |  |  |  |  |  |  | 7 | raw \x1b[31mred\x85 \u2028",
        "the rest of a message", "", mark=False, tail="no end \ud800"))


def command_envelope_seeds():
    def seed(text, raw_utf16=False):
        s = Seed().integral(0 if raw_utf16 else 1, 0, 3)
        return s.raw(wide_bytes(text) if raw_utf16 else text.encode()).bytes()

    write("command_envelope", "full", seed(
        "<command><requestID>42</requestID><targetType>Applet</targetType><targetID>VTSC.Applet"
        "</targetID><targetVersion>1.0</targetVersion><targetInstanceID>1</targetInstanceID>"
        "<sourceID>vtsc.peer</sourceID><sourceVersion>2.0</sourceVersion><sourceInstanceID>3"
        "</sourceInstanceID><message>QuitUI</message><xmlData><a>1</a><b/></xmlData>"
        "<isAsync>true</isAsync><enableLog>false</enableLog><mainThread>true</mainThread></command>"))
    write("command_envelope", "nested", seed(
        "<x><command><message>a</message></command><command><targetType>Core</targetType>"
        "</command></x>"))
    write("command_envelope", "flags", seed(
        "<command><isAsync>1</isAsync><enableLog>no</enableLog><mainThread>True</mainThread>"
        "<xmlData>text &amp; more</xmlData></command>"))
    write("command_envelope", "preserve", seed(
        '<command><message xml:space="preserve"> </message><xmlData></xmlData></command>'))
    write("command_envelope", "utf16", seed("<command><message>\u00e9\U0001d11e</message></command>", True))
    write("command_envelope", "entities", seed(
        '<!DOCTYPE command [<!ENTITY e "x">]><command><message>&e;&#65;</message></command>'))


# The session that fuzz/fuzzed_session.cpp reads first, field by field, with
# the positions of its choice lists (kHostMessages and the rest there).
def session(seed, service=None, send_result=0, app_path_len=1, path_mode=0, reply=2, release=True):
    seed.integral(send_result, 0, 3)          # sendResult: 0, 1, -1
    seed.integral(1, 0, 255)                   # isAppInstalled
    seed.integral(0, 0, 255)                   # isAppRunning
    seed.integral(1, 0, 255)                   # launchApp
    seed.integral(app_path_len, 0, 6)         # appPathLen: 0, 12, 40000, -1, min, max
    seed.integral(path_mode, 0, 2)             # write, leave unwritten, fill
    seed.integral(0, 0, 2)                     # the path "/opt/vtsc/bin/peer"
    seed.integral(0, 0, 4)                     # processId 4242
    seed.integral(1, 0, 15)                    # initializeKestrel succeeds
    seed.integral(reply, 0, 4)                 # the host's reply: null, "", "Success", ...
    seed.boolean(release)
    if service is None:
        seed.integral(1, 0, 15)                # a proper start-up document
        seed.boolean(False)                    # not the service
        seed.integral(1, 0, 3)
    for _ in range(5):                         # applicationID .. isHighDPI as they are
        seed.integral(1, 0, 3)
    return seed


HOST_MESSAGES = ["getAppPathLen", "getAppPath", "launchApp", "isAppInstalled", "isAppRunning",
                 "getProcessId", "VTSC.Trellis.registerMsg", "VTSC.Trellis.unRegisterMsg",
                 "ShuttingDown", "a.one", "a.two", "vtsc.psb.post.notifications", "getapppath",
                 "VTSC.Trellis.RegisterMsg", ""]
HOST_DATA_REGISTRATION, HOST_DATA_TWO_TYPES, HOST_DATA_SPECIFIER, HOST_DATA_LAUNCH, HOST_DATA_TOAST = 0, 1, 6, 7, 8


def host_command(seed, message, data, source=0, null_text=None, version=0, slot=True):
    for choices in (4, 3, 3, 2):               # targetType .. targetInstanceID: the first choice
        seed.integral(2 if choices == 4 else 0, 0, choices)
    seed.integral(source, 0, 3)                # sourceID: VTSC.Applet, PSBEngine, ""
    for choices in (2, 2, 2):                  # sourceVersion, sourceInstanceID, requestID
        seed.integral(0, 0, choices)
    seed.integral(HOST_MESSAGES.index(message), 0, len(HOST_MESSAGES))
    seed.integral(data, 0, 9)
    for flag in (True, True, False, False, False, False):
        seed.boolean(flag)
    seed.integral(version, 0, 3)               # block version 3, 2, 1
    seed.integral(40 if null_text is None else null_text, 0, 40)
    seed.integral(1 if slot else 0, 0, 7)
    return seed


def process_message_seeds():
    def seed(commands, **options):
        s = session(Seed(), **options).integral(len(commands), 1, 8)
        for command in commands:
            host_command(s, *command[:2], **(command[2] if len(command) > 2 else {}))
        return s.bytes()

    write("process_message", "queries", seed([("isAppInstalled", HOST_DATA_SPECIFIER),
                                              ("getAppPath", HOST_DATA_SPECIFIER),
                                              ("getProcessId", HOST_DATA_SPECIFIER),
                                              ("launchApp", HOST_DATA_LAUNCH)]))
    write("process_message", "unterminated_path", seed([("getAppPath", HOST_DATA_SPECIFIER)],
                                                       app_path_len=2, path_mode=2))
    write("process_message", "register_and_route", seed([
        ("VTSC.Trellis.registerMsg", HOST_DATA_TWO_TYPES), ("a.two", HOST_DATA_TOAST, {"source": 1}),
        ("VTSC.Trellis.unRegisterMsg", HOST_DATA_TWO_TYPES), ("a.one", HOST_DATA_REGISTRATION)],
        reply=3, release=True))
    write("process_message", "null_texts", seed([("a.one", 0, {"null_text": 8}),
                                                 ("a.one", 0, {"null_text": 9, "version": 2}),
                                                 ("a.one", 0, {"slot": False})]))
    write("process_message", "shutting_down", seed([("ShuttingDown", 5), ("getProcessId", 6)],
                                                   send_result=1, reply=0))


KESTREL_NAMES = ["kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg",
                 "kestrel.SuiteMessage.VTSC.Pergola.UnRegisterMsg",
                 "kestrel.SuiteMessage.vtsc.RefreshEndpoints", "vtsc.RefreshEndpoints",
                 "kestrel.SuiteMessage.vtsc.vlxproduct.featureCapabilityRequest",
                 "kestrel.SuiteMessage.vtsc.core.AppletMessage",
                 "kestrel.SuiteMessage.any.tarn.app.StartedUp", "kestrel.SuiteMessage.a.one", "a.two",
                 "x.kestrel.SuiteMessage.a.one", "kestrel.SuiteMessage.",
                 "kestrel.SuiteMessage.ForwardMessageToService+a.one", ""]
PAYLOAD_TYPES, PAYLOAD_FEATURE, PAYLOAD_FEATURE_OTHER, PAYLOAD_QUIT, PAYLOAD_APPLET_REGISTRATION = 0, 1, 2, 3, 4
PEERS = ["vtsc.peer", "ZHUB", "INVALID", "", "vtsc.other"]


def delivery(seed, name, payload=None, peer=0, version=0, skip=0):
    seed.integral(1, 0, 3)                     # a delivery, not a registration
    seed.integral(1, 0, 31)                    # not a null record
    seed.integral(KESTREL_NAMES.index(name), 0, len(KESTREL_NAMES))
    seed.integral(1, 0, 31)                    # the name is given
    seed.integral(0 if payload is None else 1, 0, 7)
    if payload is not None:
        seed.integral(payload, 0, 8)
    seed.integral(peer, 0, len(PEERS) + 1)     # len(PEERS): fuzzed, len(PEERS) + 1: null
    seed.integral(version, 0, 4)
    return seed.integral(skip, 0, 255)


def applet_registration(seed, unregister=False, document=HOST_DATA_TWO_TYPES):
    seed.integral(0, 0, 3)
    seed.integral(1 if unregister else 0, 0, 2)
    seed.integral(document, 0, 9)
    return seed.integral(0, 0, 2)


def kestrel_message_seeds():
    s = session(Seed(), service=None).integral(6, 1, 12)
    applet_registration(s)
    delivery(s, "kestrel.SuiteMessage.a.one", PAYLOAD_TYPES)
    delivery(s, "kestrel.SuiteMessage.any.tarn.app.StartedUp", None, peer=4)
    delivery(s, "kestrel.SuiteMessage.vtsc.core.AppletMessage", PAYLOAD_QUIT)
    delivery(s, "a.two", PAYLOAD_TYPES, peer=1, skip=1)
    applet_registration(s, unregister=True)
    write("kestrel_message", "applet_and_delivery", s.bytes())

    s = session(Seed(), service=None).integral(5, 1, 12)
    delivery(s, "kestrel.SuiteMessage.VTSC.Pergola.RegisterMsg", PAYLOAD_TYPES)
    delivery(s, "kestrel.SuiteMessage.vtsc.vlxproduct.featureCapabilityRequest", PAYLOAD_FEATURE)
    delivery(s, "kestrel.SuiteMessage.vtsc.vlxproduct.featureCapabilityRequest", PAYLOAD_FEATURE_OTHER)
    delivery(s, "vtsc.RefreshEndpoints", None, peer=6)
    delivery(s, "kestrel.SuiteMessage.vtsc.core.AppletMessage", PAYLOAD_APPLET_REGISTRATION, peer=2)
    write("kestrel_message", "service_requests", s.bytes())


def registration_seeds():
    def seed(document, raw_utf16=False):
        s = session(Seed(), service=True).integral(0 if raw_utf16 else 1, 0, 3)
        return s.raw(wide_bytes(document) if raw_utf16 else document.encode()).bytes()

    write("registration", "two_types", seed(
        '<msgTypes><msgType>a.one</msgType><msgType sendMessageViaMainThread="true">a.two</msgType>'
        "</msgTypes>"))
    write("registration", "markup_type", seed(
        "<msgTypes><msgType><b>x</b>tail</msgType><msgType>a &amp; b</msgType><msgType/>"
        "<msgType>a.one</msgType><msgType>a.one</msgType></msgTypes>"))
    write("registration", "not_msgtypes", seed("<other><msgType>a.one</msgType></other>"))
    write("registration", "special_types", seed(
        "<msgTypes><msgType>ShuttingDown</msgType><msgType>getAppPath</msgType>"
        "<msgType>vtsc.RefreshEndpoints</msgType></msgTypes>", True))


def main():
    xml_to_json_seeds()
    string_utils_seeds()
    wide_format_seeds()
    record_line_seeds()
    log_reader_seeds()
    command_envelope_seeds()
    process_message_seeds()
    kestrel_message_seeds()
    registration_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
