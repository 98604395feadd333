"""The raw protocol floor: the same session as the listing (login, select,
search, one UID FETCH of every found mail, logout) by Python's imaplib,
without parsing anything. Prints the seconds taken and the bytes fetched."""
import imaplib
import ssl
import sys
import time

host, port, user, password, since, cafile = sys.argv[1:7]
start = time.perf_counter()
context = ssl.create_default_context(cafile=cafile)
conn = imaplib.IMAP4_SSL(host, int(port), ssl_context=context)
conn.login(user, password)
conn.select("INBOX")
_, found = conn.uid("SEARCH", None, "SINCE", since)
uids = found[0].decode().split()
_, data = conn.uid("FETCH", ",".join(uids), "RFC822")
fetched = sum(len(item[1]) for item in data if isinstance(item, tuple))
conn.logout()
print(f"{time.perf_counter() - start:.6f} {fetched} {len(uids)}")
