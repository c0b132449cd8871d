"""A loopback radio server for the playback benchmarks: live MP3 and AAC streams sent like a
radio server's (the bit rate's worth every 100 ms, the first piece at once, the file looped for
ever) and a live HLS stream of MPEG-TS segments with AAC. Prints its port, then serves.
usage: live_server.py MEDIA_DIR  (stream.mp3, stream.aac, hls/live.m3u8 and its segments)"""
import http.server
import os
import sys
import time

media = sys.argv[1]
PIECE, INTERVAL = 1600, 0.1  # 16000 bytes a second: 128 kbit/s
LIVE = {"/live.mp3": ("stream.mp3", "audio/mpeg"), "/live.aac": ("stream.aac", "audio/aac")}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        if self.path in LIVE:
            name, kind = LIVE[self.path]
            self.live(open(os.path.join(media, name), "rb").read(), kind)
        elif self.path.startswith("/hls/") and ".." not in self.path:
            self.file(os.path.join(media, self.path.lstrip("/")))
        else:
            self.send_error(404)

    def live(self, data, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.end_headers()
        start, offset, sent = time.monotonic(), 0, 0
        try:
            while True:
                delay = start + sent * INTERVAL - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                if offset >= len(data):
                    offset = 0
                piece = data[offset:offset + PIECE]
                self.wfile.write(piece)
                self.wfile.flush()
                offset += len(piece)
                sent += 1
        except (BrokenPipeError, ConnectionResetError):
            pass

    def file(self, path):
        try:
            body = open(path, "rb").read()
        except OSError:
            self.send_error(404)
            return
        kind = "application/vnd.apple.mpegurl" if path.endswith(".m3u8") else "video/mp2t"
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
