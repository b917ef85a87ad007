#!/usr/bin/env python3
"""Writes the smuggling corpus: one file per case, <name>.http, its first
line the expected outcome, the rest the request exactly as sent (see
README.md). Run from anywhere; it rewrites only the files it names, so cases
added by hand stay."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))


def head(*fields, line=b"POST /upload HTTP/1.1"):
    return line + b"\r\nHost: example.com\r\n" + b"".join(f + b"\r\n" for f in fields) + b"\r\n"


TE = b"Transfer-Encoding: chunked"
HELLO = b"5\r\nhello\r\n0\r\n\r\n"
EXT_LINE = b"1;" + b"e" * 4094 + b"\r\nx\r\n"  # a 4096-byte line, 4095 bytes of extensions

CASES = {
    # Valid requests, each exactly one request long.
    "valid_chunked": (b"ok hello world", head(TE) + b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"),
    "valid_chunked_any_case": (b"ok hello", head(b"transfer-encoding: CHUNKED") + HELLO),
    "valid_chunked_extensions_trailers": (
        b"ok hello world",
        head(TE) + b"5;a=1 ; b = \"q\\\"\"\r\nhello\r\n6\t;c\r\n world\r\n000;d=\"\"\r\nX-Sum: 1\r\n\r\n"),
    "valid_chunked_leading_zeros": (b"ok hello", head(TE) + b"0005\r\nhello\r\n0000\r\n\r\n"),
    "valid_content_length": (b"ok hello", head(b"Content-Length: 5") + b"hello"),
    "valid_content_length_leading_zeros": (b"ok hello", head(b"content-length: 005") + b"hello"),
    "valid_content_length_http10": (b"ok hello", head(b"Content-Length: 5", line=b"POST / HTTP/1.0") + b"hello"),
    "valid_no_body": (b"ok", head(line=b"GET / HTTP/1.1")),
    "valid_content_length_zero": (b"ok", head(b"Content-Length: 0")),
    # Content-Length and Transfer-Encoding together, in both orders and any case.
    "cl_then_te": (b"400", head(b"Content-Length: 5", TE) + HELLO),
    "te_then_cl": (b"400", head(TE, b"Content-Length: 5") + HELLO),
    "cl_te_mixed_case": (b"400", head(b"content-LENGTH: 5", b"TRANSFER-encoding: chunked") + HELLO),
    "cl_zero_te": (b"400", head(b"Content-Length: 0", TE) + HELLO),
    # Transfer-Encoding itself.
    "te_chunked_twice": (b"400", head(TE, TE) + HELLO),
    "te_chunked_twice_other_case": (b"400", head(TE, b"transfer-encoding: chunked") + HELLO),
    "te_chunked_list_twice": (b"400", head(b"Transfer-Encoding: chunked, chunked") + HELLO),
    "te_chunked_identity": (b"400", head(b"Transfer-Encoding: chunked, identity") + HELLO),
    "te_identity_chunked": (b"501", head(b"Transfer-Encoding: identity, chunked") + HELLO),
    "te_gzip_chunked": (b"501", head(b"Transfer-Encoding: gzip, chunked") + HELLO),
    "te_gzip_only": (b"400", head(b"Transfer-Encoding: gzip") + b"hello"),
    "te_empty_element": (b"400", head(b"Transfer-Encoding: , chunked") + HELLO),
    "te_xchunked": (b"400", head(b"Transfer-Encoding: xchunked") + HELLO),
    "te_http10": (b"400", head(TE, line=b"POST / HTTP/1.0") + HELLO),
    "te_space_before_colon": (b"400", head(b"Transfer-Encoding : chunked") + HELLO),
    "te_obs_fold": (b"400", head(b"Transfer-Encoding:", b" chunked") + HELLO),
    "te_folded_by_bare_lf": (b"400", head(b"X-Note: a\nTransfer-Encoding: chunked") + HELLO),
    "te_folded_by_bare_cr": (b"400", head(b"X-Note: a\rTransfer-Encoding: chunked") + HELLO),
    "te_folded_by_bare_lf_after_cl": (
        b"400", head(b"Content-Length: 5", b"X-Note: a\nTransfer-Encoding: chunked") + HELLO),
    # Content-Length.
    "cl_plus": (b"400", head(b"Content-Length: +5") + b"hello"),
    "cl_list": (b"400", head(b"Content-Length: 5, 5") + b"hello"),
    "cl_twice_equal": (b"400", head(b"Content-Length: 5", b"Content-Length: 5") + b"hello"),
    "cl_twice_different": (b"400", head(b"Content-Length: 5", b"Content-Length: 6") + b"hello!"),
    "cl_twice_other_case": (b"400", head(b"Content-Length: 5", b"content-length: 5") + b"hello"),
    "cl_over_max": (b"413", head(b"Content-Length: 9000000") + b"hello"),
    "cl_huge": (b"413", head(b"Content-Length: 99999999999999999999999999") + b"hello"),
    "cl_negative": (b"400", head(b"Content-Length: -1") + b"hello"),
    "cl_hex": (b"400", head(b"Content-Length: 0x5") + b"hello"),
    # Chunk lines.
    "chunk_line_bare_lf": (b"400", head(TE) + b"5\nhello\r\n0\r\n\r\n"),
    "chunk_line_bare_cr": (b"400", head(TE) + b"5\rhello\r\n0\r\n\r\n"),
    "chunk_line_lf_before_crlf": (b"400", head(TE) + b"5;a\n\r\nhello\r\n0\r\n\r\n"),
    "chunk_size_space_digit": (b"400", head(TE) + b"5 0\r\nhello\r\n0\r\n\r\n"),
    "chunk_size_trailing_space": (b"400", head(TE) + b"5 \r\nhello\r\n0\r\n\r\n"),
    "chunk_size_0x": (b"400", head(TE) + b"0x5\r\nhello\r\n0\r\n\r\n"),
    "chunk_size_plus": (b"400", head(TE) + b"+5\r\nhello\r\n0\r\n\r\n"),
    "chunk_size_minus": (b"400", head(TE) + b"-1\r\nhello\r\n0\r\n\r\n"),
    "chunk_size_empty": (b"400", head(TE) + b"\r\nhello\r\n0\r\n\r\n"),
    "chunk_ext_bare_semicolon": (b"400", head(TE) + b"5;\r\nhello\r\n0\r\n\r\n"),
    "chunk_ext_semicolon_only": (b"400", head(TE) + b";\r\nhello\r\n0\r\n\r\n"),
    "chunk_size_huge": (b"413", head(TE) + b"ffffffffffffffffffffffff\r\nhello\r\n0\r\n\r\n"),
    "chunk_size_wraps_64_bits": (b"413", head(TE) + b"10000000000000005\r\nhello\r\n0\r\n\r\n"),
    "chunk_size_over_max": (b"413", head(TE) + b"900000\r\nhello\r\n0\r\n\r\n"),
    "chunk_line_too_long": (b"400", head(TE) + b"5;" + b"e" * 4095 + b"\r\nhello\r\n0\r\n\r\n"),
    "chunk_extensions_too_large": (b"413", head(TE) + EXT_LINE * 4 + b"1;eeeee\r\nx\r\n0\r\n\r\n"),  # 16385 in all
    "chunk_ext_quoted_crlf": (b"400", head(TE) + b"5;a=\"x\r\ny\"\r\nhello\r\n0\r\n\r\n"),
    "chunk_ext_quoted_lf": (b"400", head(TE) + b"5;a=\"x\ny\"\r\nhello\r\n0\r\n\r\n"),
    "chunk_ext_unclosed_quote": (b"400", head(TE) + b"5;a=\"x\r\nhello\r\n0\r\n\r\n"),
    "chunk_ext_space_in_name": (b"400", head(TE) + b"5;a b\r\nhello\r\n0\r\n\r\n"),
    # After chunk data.
    "chunk_data_bare_lf": (b"400", head(TE) + b"5\r\nhello\n0\r\n\r\n"),
    "chunk_data_bare_cr": (b"400", head(TE) + b"5\r\nhello\r0\r\n\r\n"),
    "chunk_data_too_long": (b"400", head(TE) + b"5\r\nhello world\r\n0\r\n\r\n"),
    "chunk_data_too_short": (b"400", head(TE) + b"5\r\nhell\r\n0\r\n\r\n"),
    # The last chunk and the trailer section.
    "last_chunk_lone_lf": (b"400", head(TE) + b"5\r\nhello\r\n0\n\r\n"),
    "last_line_lone_lf": (b"400", head(TE) + b"5\r\nhello\r\n0\r\n\n"),
    "trailer_content_length": (b"ok hello", head(TE) + b"5\r\nhello\r\n0\r\nContent-Length: 50\r\n\r\n"),
    "trailer_transfer_encoding": (b"ok hello", head(TE) + b"5\r\nhello\r\n0\r\nTransfer-Encoding: chunked\r\n\r\n"),
    "trailer_connection_close": (b"ok hello", head(TE) + b"5\r\nhello\r\n0\r\nConnection: close\r\n\r\n"),
    "trailer_obs_fold": (b"400", head(TE) + b"5\r\nhello\r\n0\r\nX-A: 1\r\n 2\r\n\r\n"),
    "trailer_bare_lf": (b"400", head(TE) + b"5\r\nhello\r\n0\r\nX-A: 1\nX-B: 2\r\n\r\n"),
    "trailer_bare_cr": (b"400", head(TE) + b"5\r\nhello\r\n0\r\nX-A: 1\rX-B: 2\r\n\r\n"),
    "trailer_space_before_colon": (b"400", head(TE) + b"5\r\nhello\r\n0\r\nX-A : 1\r\n\r\n"),
    "trailer_no_colon": (b"400", head(TE) + b"5\r\nhello\r\n0\r\nX-A\r\n\r\n"),
    "trailer_too_large": (b"431", head(TE) + b"5\r\nhello\r\n0\r\nX-A: " + b"a" * 16000 + b"\r\n\r\n"),
    # A framing field's empty line, then a line with a value: two field lines,
    # though a parser that keeps one entry per name could show only the second.
    "cl_empty_then_value": (b"400", head(b"Content-Length: ", b"Content-Length: 5") + b"hello"),
    "cl_empty_then_value_lower_case": (b"400", head(b"content-length: ", b"content-length: 5") + b"hello"),
    "te_empty_then_chunked": (b"400", head(b"Transfer-Encoding: ", TE) + HELLO),
    "host_empty_then_value": (b"400", b"POST / HTTP/1.1\r\nHost: \r\nHost: example.com\r\nContent-Length: 5\r\n\r\nhello"),
    # Field names and values.
    "empty_field_name": (b"400", head(b": chunked", b"Content-Length: 5") + b"hello"),
    "form_feed_in_value": (b"400", head(b"X-Note: a\x0cb", b"Content-Length: 5") + b"hello"),
    "vertical_tab_after_chunked": (b"400", head(b"Transfer-Encoding: chunked\x0b") + HELLO),
    "del_in_content_length": (b"400", head(b"Content-Length: 5\x7f") + b"hello"),
    "valid_content_length_ows": (b"ok hello", head(b"Content-Length: \t 5 ") + b"hello"),
    "valid_obs_text_in_value": (b"ok hello", head(b"X-Name: caf\xc3\xa9", b"Content-Length: 5") + b"hello"),
    # Request targets and lines before the request line.
    "target_authority_form": (b"400", head(b"Content-Length: 5", line=b"POST example.com:80 HTTP/1.1") + b"hello"),
    "target_asterisk_on_post": (b"400", head(b"Content-Length: 5", line=b"POST * HTTP/1.1") + b"hello"),
    "valid_target_absolute_form": (b"ok hello", head(b"Content-Length: 5", line=b"POST HTTP://example.com/x HTTP/1.1") + b"hello"),
    "valid_target_raw_utf8_query": (b"ok hello", head(b"Content-Length: 5", line=b"POST /s?q=\xc3\xbc HTTP/1.1") + b"hello"),
    "line_skipped_before_request_line": (b"400", b" a b\r\n" + head(b"Content-Length: 5") + b"hello"),
    "bare_lf_before_request_line": (b"400", b"\n" + head(b"Content-Length: 5") + b"hello"),
    "cr_before_request_line": (b"400", b"\r" + head(b"Content-Length: 5") + b"hello"),
    "valid_empty_lines_before_request_line": (b"ok hello", b"\r\n\r\n" + head(b"Content-Length: 5") + b"hello"),
    # CONNECT has no content: its head's end is where the tunnel starts.
    "connect_with_content_length": (b"400", head(b"Content-Length: 5", line=b"CONNECT example.com:443 HTTP/1.1") + b"hello"),
    "connect_with_chunked": (b"400", head(TE, line=b"CONNECT example.com:443 HTTP/1.1") + HELLO),
}


def main():
    for name, (outcome, request) in CASES.items():
        with open(os.path.join(HERE, name + ".http"), "wb") as f:
            f.write(b"expect " + outcome + b"\n" + request)


if __name__ == "__main__":
    main()
