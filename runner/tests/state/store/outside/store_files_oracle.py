"""Outside checks of the data folder's files and the store: every JSON file
the savers wrote parses with python3's json module, settings.json holds its
exact bytes, no secret stands in the clear, and the sqlite3 shell reads the
database with its schema, settings and rows."""

import json
import pathlib
import shutil
import subprocess
import sys
import tempfile


def shell(database, command):
    out = subprocess.run(["sqlite3", str(database), command], check=True, capture_output=True, text=True)
    return out.stdout.strip()


def main():
    driver = sys.argv[1]
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        subprocess.run([driver, str(folder)], check=True)
        home = folder / "home"

        written = sorted(p for p in folder.rglob("*.json"))
        check(len(written) == 5, f"five JSON files, found {[str(p) for p in written]}")
        for path in written:
            raw = path.read_bytes()
            try:
                json.loads(raw)
            except ValueError as error:
                failures.append(f"{path.name}: {error}")
            check(not raw.endswith(b"\n"), f"{path.name} ends with a line break")
            check(raw.startswith(b"{\n  ") or raw.startswith(b"[\n  "), f"{path.name} is not pretty")

        settings = (home / "settings.json").read_bytes()
        check(settings == b'{\n  "relay_url": "https://relay.example"\n}', f"settings.json: {settings!r}")
        cleared = (folder / "cleared" / "settings.json").read_bytes()
        check(cleared == b'{\n  "relay_url": null\n}', f"cleared settings.json: {cleared!r}")
        check(json.loads(cleared) == {"relay_url": None}, "cleared settings read back")

        secrets_bytes = (home / "plugins" / "secrets.json").read_bytes()
        check(b"ghp_outside_check" not in secrets_bytes, "a secret in the clear")
        secrets = json.loads(secrets_bytes)
        check(sorted(secrets) == ["empty", "github"], f"secrets.json plugins: {sorted(secrets)}")
        check(all(v.startswith("dp1:") for v in secrets["github"].values()), "every value a token")

        database = home / "zelto.sqlite3"
        if shutil.which("sqlite3") is None:
            print("sqlite3 not found: the shell checks are not run")
        else:
            tables = shell(database, ".tables").split()
            expected = sorted(["metadata", "devices", "bots", "chats", "routines", "group_deletes", "blob_deletes",
                               "device_seen", "applied_blobs", "chat_history", "messages", "outbox",
                               "codemode_store", "device_turns", "sent_jobs",
                               "handled_records", "sync_marks", "applied_stamps", "deleted_chats",
                               "removed_messages", "begun_turns"])
            check(sorted(tables) == expected, f".tables: {tables}")
            check(shell(database, "PRAGMA journal_mode;") == "wal", "journal_mode")
            check(shell(database, "PRAGMA user_version;") == "1", "user_version")
            check(shell(database, "PRAGMA integrity_check;") == "ok", "integrity_check")
            names = shell(database, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                                    "'sqlite_%' ORDER BY name;").split()
            check(names == ["applied_blobs_position", "handled_records_by_age", "messages_author", "messages_chat_order",
                            "messages_search", "messages_unfinished", "outbox_slot",
                            "removed_messages_by_age"], f"indexes: {names}")
            for table in ["devices", "bots", "chats", "routines"]:
                for line in shell(database, f"SELECT json FROM {table} ORDER BY position;").splitlines():
                    try:
                        json.loads(line)
                    except ValueError as error:
                        failures.append(f"{table} row: {error}")
            bots = [json.loads(line)["id"] for line in shell(database, "SELECT json FROM bots ORDER BY position;").splitlines()]
            check(bots == ["bot-1", "bot-2"], f"bots: {bots}")
            review = json.loads(shell(database, "SELECT auto_review_json FROM metadata;"))
            check(review["is_enabled"] is True, "auto-review read back")
            check(shell(database, "SELECT last_seq FROM metadata;") == "7", "last_seq")

    for failure in failures:
        print("FAIL:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
