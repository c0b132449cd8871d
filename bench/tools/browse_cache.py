"""Writes a saved browse result of N stations into a preference store, as the program keeps it
for the cloud origin given. usage: browse_cache.py N ORIGIN PREFERENCES_SQLITE3"""
import json
import sqlite3
import sys
import time

count, origin, db = int(sys.argv[1]), sys.argv[2], sys.argv[3]
items = [{"id": f"s{i}", "name": f"Station {i}", "country_code": "DE", "favicon": "",
          "local_favicon": "", "stream_url": f"{origin}/{i}", "language": ["german"],
          "tags": ["pop"]} for i in range(count)]
cache = {"locationVersion": 2,
         "location": {"latitude": None, "longitude": None, "countryCode": "DE", "city": "",
                      "source": "cache"},
         "items": items, "filters": {}, "total": count, "tooBroad": False,
         "savedAt": int(time.time() * 1000)}
con = sqlite3.connect(db)
con.execute("CREATE TABLE IF NOT EXISTS preferences "
            "(key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID")
con.execute("INSERT OR REPLACE INTO preferences VALUES (?, ?)",
            ("radio-browse-cache-v1-" + origin, json.dumps(cache)))
con.commit()
