#!/usr/bin/env python3
"""Loopback stand-in of the tax offices: the agency's Verifactu SOAP service,
the TicketBAI services of Araba (/TicketBAI/v1/...) and Gipuzkoa
(/sarrerak/...) and Bizkaia's LROE register (/N3B4000M/aurkezpena).

HTTPS on 127.0.0.1 with a client certificate required. Each request is
answered by the next entry of the script (a JSON list; after its end every
request gets "correcto", or Estado 00 on a TicketBAI path); every request
body is kept as request-<n>.xml in the record folder, the subject of the
client certificate it came with as request-<n>.peer ("/commonName=...
/serialNumber=..."), and its path and
Content-Type are logged in requests.log. Entries: {"kind": "correcto" |
"incorrecto" | "duplicado" | "client_fault" | "server_fault" | "html" |
"silence", "wait": seconds, "code": ..., "description": ...} ("duplicado":
each record already registered, as the agency answers a record sent again;
"silence": no answer, the connection closed after "seconds", by default 40);
{"kind": "trickle", "every_ms": ..., "seconds": ...}: the path's default
answer one byte every every_ms, the connection closed after seconds (by
default 60); on TicketBAI paths {"kind":
"tbai", "estado": "00" | "01", "codes": [[code, description], ...]} or
{"kind": "bare", "status": 404}; on the identity check (VNifV2) {"kind":
"vnif", "nombre": ..., "resultado": ...} (by default the name sent, or
"EMPRESA REGISTRADA SL" for an empty one, and IDENTIFICADO).
On the LROE path the gzip body is kept decompressed as request-<n>.xml and
the request's headers, in order, as request-<n>.headers.json; entries
{"kind": "lroe", "estado": "Correcto", "code": ..., "description": ...,
"tipo": header value, "gzip": true, "records": 1} (the default),
{"kind": "lroe_refused", "codigo": ..., "mensaje": ...} (only the headers
say "Incorrecto"), {"kind": "lroe_bomb"} (17 MiB once decompressed) or
{"kind": "bare", "status": 404}.
{"kind": "endless_headers"}: a status line, then "X-P: 1" header lines as
fast as they are taken, for at most 60 s. {"kind": "endless_trailers"}: a
chunked answer of one short chunk and the last chunk, then "X-T: 1" trailer
lines as fast as they are taken, for at most 60 s. Any entry may hold
"read_rate": bytes a second the request's body is read at (in 1 KiB steps);
a body cut short is kept as request-<n>.xml beside an empty request-<n>.cut
and gets no answer. Any entry may hold "interim": a status from 100 to 199
whose head (a 103 with a Link header) goes at once, before the answer. Any entry may hold "answer_after": [[records, seconds],
...]: the answer waits the seconds of the first pair whose records are at
least the request's registrations (one on other paths than Verifactu's);
with no such pair it never comes, the connection held until the client
closes it (at most 600 s). A request whose client left before its answer
gets an empty request-<n>.unanswered.

Usage: verifactu_stand_in.py PORT_FILE SCRIPT RECORD_DIR SERVER_CERT SERVER_KEY CLIENT_CA [OPTIONS]
OPTIONS, a JSON object: "tls": "1.0" | "1.1" (that version alone, with the
RSA key exchange ciphers old peers have and no client certificate asked
for), "receive_buffer": bytes (the
kernel's receive buffer of each connection, so a slow reader holds the
sender back).
"silent_paths": [path, ...]: requests to these paths are kept (and counted)
but never answered, each held until its client closes.
"""
import gzip
import select
import http.server
import json
import os
import re
import socket
import socketserver
import ssl
import sys
import time
import warnings

warnings.simplefilter("ignore", DeprecationWarning)

port_file, script_file, record_dir, server_cert, server_key, client_ca = sys.argv[1:7]
options = json.loads(sys.argv[7]) if len(sys.argv) > 7 else {}
with open(script_file) as f:
    script = json.load(f)
counter = {"n": 0}

NS = ('xmlns:env="http://schemas.xmlsoap.org/soap/envelope/" '
      'xmlns:tikR="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/'
      'tike/cont/ws/RespuestaSuministro.xsd" '
      'xmlns:tik="https://www2.agenciatributaria.gob.es/static_files/common/internet/dep/aplicaciones/es/aeat/'
      'tike/cont/ws/SuministroInformacion.xsd"')


def registrations(body):
    out = []
    for m in re.finditer(r"<sf:Registro(Alta|Anulacion)>(.*?)</sf:Registro(?:Alta|Anulacion)>", body, re.S):
        kind, inner = m.group(1), m.group(2)
        tag = "NumSerieFactura" if kind == "Alta" else "NumSerieFacturaAnulada"
        number = re.search(r"<sf:%s>(.*?)</sf:%s>" % (tag, tag), inner, re.S).group(1)
        out.append((kind, number))
    return out


def business_reply(entry, body):
    state = "Correcto" if entry["kind"] == "correcto" else "Incorrecto"
    lines = []
    for kind, number in registrations(body):
        error = ""
        if entry["kind"] == "duplicado":
            error = ("<tikR:CodigoErrorRegistro>3000</tikR:CodigoErrorRegistro><tikR:DescripcionErrorRegistro>"
                     "Registro de facturacion duplicado.</tikR:DescripcionErrorRegistro><tikR:RegistroDuplicado>"
                     "<tikR:EstadoRegistroDuplicado>Correcta</tikR:EstadoRegistroDuplicado></tikR:RegistroDuplicado>")
        elif state == "Incorrecto":
            error = ("<tikR:CodigoErrorRegistro>%s</tikR:CodigoErrorRegistro>"
                     "<tikR:DescripcionErrorRegistro>%s</tikR:DescripcionErrorRegistro>"
                     % (entry.get("code", "1100"), entry.get("description", "D")))
        lines.append(
            "<tikR:RespuestaLinea><tikR:IDFactura><tik:IDEmisorFactura>B12345678</tik:IDEmisorFactura>"
            "<tik:NumSerieFactura>%s</tik:NumSerieFactura><tik:FechaExpedicionFactura>01-02-2025"
            "</tik:FechaExpedicionFactura></tikR:IDFactura><tikR:Operacion><tik:TipoOperacion>%s"
            "</tik:TipoOperacion></tikR:Operacion><tikR:EstadoRegistro>%s</tikR:EstadoRegistro>%s"
            "</tikR:RespuestaLinea>" % (number, kind, state, error))
    envio = "Correcto" if state == "Correcto" else "Incorrecto"
    return ('<?xml version="1.0" encoding="UTF-8"?><env:Envelope %s><env:Header/><env:Body>'
            "<tikR:RespuestaRegFactuSistemaFacturacion><tikR:TiempoEsperaEnvio>%d</tikR:TiempoEsperaEnvio>"
            "<tikR:EstadoEnvio>%s</tikR:EstadoEnvio>%s</tikR:RespuestaRegFactuSistemaFacturacion>"
            "</env:Body></env:Envelope>" % (NS, entry.get("wait", 60), envio, "".join(lines)))


def tbai_reply(entry):
    lines = "".join("<ResultadosValidacion><Codigo>%s</Codigo><Descripcion>%s</Descripcion></ResultadosValidacion>"
                    % (code, text) for code, text in entry.get("codes", []))
    return ('<?xml version="1.0" encoding="UTF-8"?><T:TicketBaiResponse xmlns:T="urn:ticketbai:emision">'
            "<Salida><IdentificadorTBAI>TBAI</IdentificadorTBAI><Estado>%s</Estado>%s</Salida>"
            "</T:TicketBaiResponse>" % (entry.get("estado", "00"), lines))


def vnif_reply(entry, body):
    nif = re.search(r"<vnif:Nif>(.*?)</vnif:Nif>", body, re.S).group(1)
    sent = re.search(r"<vnif:Nombre>(.*?)</vnif:Nombre>", body, re.S).group(1)
    return ('<?xml version="1.0" encoding="UTF-8"?><env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/'
            'envelope/"><env:Body><VNifV2Sal:VNifV2Sal xmlns:VNifV2Sal="urn:vnif-salida"><VNifV2Sal:Contribuyente>'
            "<VNifV2Sal:Nif>%s</VNifV2Sal:Nif><VNifV2Sal:Nombre>%s</VNifV2Sal:Nombre><VNifV2Sal:Resultado>%s"
            "</VNifV2Sal:Resultado></VNifV2Sal:Contribuyente></VNifV2Sal:VNifV2Sal></env:Body></env:Envelope>"
            % (nif, entry.get("nombre", sent or "EMPRESA REGISTRADA SL"), entry.get("resultado", "IDENTIFICADO")))


def lroe_reply(entry):
    error = ""
    if "code" in entry:
        error = ("<CodigoErrorRegistro>%s</CodigoErrorRegistro><DescripcionErrorRegistroES>%s"
                 "</DescripcionErrorRegistroES>" % (entry["code"], entry.get("description", "")))
    record = ("<Registro><Identificador><IDFactura>1</IDFactura></Identificador><SituacionRegistro>"
              "<EstadoRegistro>%s</EstadoRegistro>%s</SituacionRegistro></Registro>"
              % (entry.get("estado", "Correcto"), error))
    return ('<?xml version="1.0" encoding="UTF-8"?><lrpjfecsgap:LROEPJ240FacturasEmitidasConSGAltaRespuesta '
            'xmlns:lrpjfecsgap="urn:lroe-respuesta"><Cabecera><Modelo>240</Modelo></Cabecera><Registros>%s'
            "</Registros></lrpjfecsgap:LROEPJ240FacturasEmitidasConSGAltaRespuesta>"
            % (record * int(entry.get("records", 1))))


def fault(code):
    return ('<?xml version="1.0" encoding="UTF-8"?><env:Envelope xmlns:env="http://schemas.xmlsoap.org/soap/'
            'envelope/"><env:Body><env:Fault><faultcode>env:%s</faultcode><faultstring>Codigo[4102].El XML no '
            'cumple el esquema</faultstring></env:Fault></env:Body></env:Envelope>' % code)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self, length, rate):
        if not rate:
            return self.rfile.read(length)
        raw = b""
        started = time.monotonic()
        while len(raw) < length:
            try:
                piece = self.rfile.read(min(1024, length - len(raw)))
            except OSError:
                break
            if not piece:
                break
            raw += piece
            time.sleep(max(0.0, started + len(raw) / float(rate) - time.monotonic()))
        return raw

    def endless_lines(self, opening, line):
        self.wfile.write(opening)
        lines = line * 512
        until = time.monotonic() + 60
        try:
            while time.monotonic() < until:
                self.wfile.write(lines)
        except OSError:
            pass
        self.close_connection = True

    def endless_headers(self):
        self.endless_lines(b"HTTP/1.1 200 OK\r\n", b"X-P: 1\r\n")

    def endless_trailers(self):
        self.endless_lines(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n"
                           b"Connection: close\r\n\r\n3\r\n<x>\r\n0\r\n", b"X-T: 1\r\n")

    def client_stays(self, seconds):
        """Waits up to SECONDS; False as soon as the client closes its end."""
        until = time.monotonic() + seconds
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return True
            readable, _, _ = select.select([self.connection], [], [], min(left, 1.0))
            if readable:
                try:
                    if not self.connection.recv(1):
                        return False
                except (OSError, ssl.SSLError):
                    return False

    def answer_after(self, entry, body, n):
        """Holds the answer as the entry's "answer_after" says; False when
        the client left first (or no answer is due)."""
        count = max(1, len(registrations(body)))
        due = [seconds for records, seconds in entry["answer_after"] if records >= count]
        seconds = float(due[0]) if due else 600.0
        if self.client_stays(seconds) and due:
            return True
        open(os.path.join(record_dir, "request-%d.unanswered" % n), "w").close()
        self.close_connection = True
        return False

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        n = counter["n"]
        counter["n"] += 1
        planned = script[n] if n < len(script) else {}
        raw = self.read_body(length, planned.get("read_rate"))
        if len(raw) < length:
            with open(os.path.join(record_dir, "request-%d.xml" % n), "wb") as f:
                f.write(raw)
            open(os.path.join(record_dir, "request-%d.cut" % n), "w").close()
            self.close_connection = True
            return
        lroe = self.path == "/N3B4000M/aurkezpena"
        if lroe:
            with open(os.path.join(record_dir, "request-%d.headers.json" % n), "w") as f:
                json.dump({"headers": self.headers.items(), "gzip_magic": raw[:2] == b"\x1f\x8b"}, f)
            raw = gzip.decompress(raw)
        body = raw.decode("utf-8")
        # The subject of the client certificate the request came with.
        subject = (self.connection.getpeercert() or {}).get("subject", ())
        with open(os.path.join(record_dir, "request-%d.peer" % n), "w") as f:
            f.write("".join("/%s=%s" % pair for part in subject for pair in part))
        with open(os.path.join(record_dir, "request-%d.xml" % n), "w") as f:
            f.write(body)
        with open(os.path.join(record_dir, "requests.log"), "a") as f:
            f.write("%d %.3f %s %s %s\n" % (n, time.time(), self.path, self.headers.get("SOAPAction", "-"),
                                             self.headers.get("Content-Type", "-")))
        if self.path in options.get("silent_paths", []):
            self.client_stays(600.0)
            open(os.path.join(record_dir, "request-%d.unanswered" % n), "w").close()
            self.close_connection = True
            return
        if "interim" in planned:
            status = int(planned["interim"])
            self.wfile.write(b"HTTP/1.1 %d %s\r\n%s\r\n" % (
                status, b"Early Hints" if status == 103 else b"Continue",
                b"Link: </hint.css>; rel=preload\r\n" if status == 103 else b""))
            self.wfile.flush()
        ticketbai = self.path.startswith("/TicketBAI/") or self.path.startswith("/sarrerak/")
        default = {"kind": "tbai", "estado": "00"} if ticketbai else {"kind": "correcto"}
        if self.path == "/wlpl/BURT-JDIT/ws/VNifV2SOAP":
            default = {"kind": "vnif"}
        if lroe:
            default = {"kind": "lroe"}
        entry = script[n] if n < len(script) else default
        trickle = entry if entry["kind"] == "trickle" else None
        if trickle:
            entry = default
        if "answer_after" in planned and not self.answer_after(planned, body, n):
            return
        kind = entry["kind"]
        if kind == "endless_headers":
            self.endless_headers()
            return
        if kind == "endless_trailers":
            self.endless_trailers()
            return
        if kind == "silence":
            time.sleep(float(entry.get("seconds", 40)))
            self.close_connection = True
            return
        status, text, ctype = 200, "", "text/xml; charset=utf-8"
        extra = []
        data = None
        if kind in ("correcto", "incorrecto", "duplicado"):
            text = business_reply(entry, body)
        elif kind == "client_fault":
            status, text = 500, fault("Client")
        elif kind == "server_fault":
            status, text = 500, fault("Server")
        elif kind == "tbai":
            text, ctype = tbai_reply(entry), "application/xml;charset=UTF-8"
        elif kind == "vnif":
            text = vnif_reply(entry, body)
        elif kind == "bare":
            status = int(entry.get("status", 404))
        elif kind == "html":
            text, ctype = "<html><body>Mantenimiento</body></html>", "text/html"
        elif kind == "lroe":
            ctype = "application/octet-stream"
            extra.append(("eus-bizkaia-n3-tipo-respuesta", entry.get("tipo", entry.get("estado", "Correcto"))))
            data = lroe_reply(entry).encode("utf-8")
            if entry.get("gzip", True):
                data = gzip.compress(data)
                extra.append(("Content-Encoding", "gzip"))
        elif kind == "lroe_refused":
            extra = [("eus-bizkaia-n3-tipo-respuesta", "Incorrecto"),
                     ("eus-bizkaia-n3-codigo-respuesta", entry.get("codigo", "B4_1000002")),
                     ("eus-bizkaia-n3-mensaje-respuesta", entry.get("mensaje", "Error"))]
        elif kind == "lroe_bomb":
            extra.append(("eus-bizkaia-n3-tipo-respuesta", "Correcto"))
            data = gzip.compress(b" " * (17 * 1024 * 1024))
        if data is None:
            data = text.encode("utf-8")
        if trickle:
            self.trickle(trickle, status, extra + [("Content-Type", ctype)], data)
            return
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def trickle(self, entry, status, headers, data):
        head = "HTTP/1.1 %d OK\r\n" % status
        for name, value in headers + [("Content-Length", str(len(data))), ("Connection", "close")]:
            head += "%s: %s\r\n" % (name, value)
        reply = head.encode("utf-8") + b"\r\n" + data
        until = time.monotonic() + float(entry.get("seconds", 60))
        try:
            for i in range(len(reply)):
                if time.monotonic() >= until:
                    break
                self.wfile.write(reply[i:i + 1])
                time.sleep(float(entry.get("every_ms", 2000)) / 1000)
        except OSError:
            pass
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(server_cert, server_key)
context.verify_mode = ssl.CERT_REQUIRED
context.load_verify_locations(client_ca)
if "tls" in options:
    version = {"1.0": ssl.TLSVersion.TLSv1, "1.1": ssl.TLSVersion.TLSv1_1}[options["tls"]]
    context.set_ciphers("AES128-SHA:AES256-SHA:@SECLEVEL=0")
    context.minimum_version = version
    context.maximum_version = version
    context.verify_mode = ssl.CERT_NONE  # a client certificate could not sign for these versions here
server = Server(("127.0.0.1", 0), Handler, bind_and_activate=False)
if "receive_buffer" in options:
    server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, int(options["receive_buffer"]))
server.server_bind()
server.server_activate()
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".tmp", port_file)
server.serve_forever()
