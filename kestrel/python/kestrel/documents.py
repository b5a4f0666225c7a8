"""The small XML documents an application exchanges with Trellis: the
registration list it sends, and the feature-capability request it may be
asked and the response it answers with (built exactly as Trellis builds its
own). Used by ``kestrel.application``; stateless.
"""

from __future__ import annotations

import xml.etree.ElementTree as ElementTree
from typing import Iterable, Optional, Tuple
from xml.sax.saxutils import escape


def registration_document(types: Iterable[str]) -> str:
    """``<msgTypes><msgType>T</msgType>...</msgTypes>`` for ``types``."""
    return "<msgTypes>%s</msgTypes>" % "".join("<msgType>%s</msgType>" % escape(t) for t in types)


def feature_request_document(feature: str, request_id: str) -> str:
    """The request an asker sends: ``<request><feature>F</feature><request-id>ID</request-id></request>``."""
    return "<request><feature>%s</feature><request-id>%s</request-id></request>" % (
        escape(feature), escape(request_id))


def read_feature_request(payload: Optional[str]) -> Optional[Tuple[str, str]]:
    """The feature and the request id of a request document, each the text
    of the first ``/request/feature`` and ``/request/request-id`` element (an
    empty text for one that is absent); None when the payload is not XML, and
    such a request gets no answer."""
    try:
        root = ElementTree.fromstring(payload or "")
    except ElementTree.ParseError:
        return None

    def field(tag: str) -> str:
        element = root.find(tag) if root.tag == "request" else None
        return "".join(element.itertext()) if element is not None else ""

    return field("feature"), field("request-id")


def feature_response_document(feature: str, request_id: str, implemented: bool) -> str:
    """The answer: type, the feature as asked, the status, on failure the
    ``Feature not implemented`` error element, then the request id as asked;
    serialised as Trellis serialises its own (libxml2: an empty element
    closes itself, a carriage return is a character reference)."""
    status = _element("status", "success") if implemented else \
        _element("status", "failure") + '<error id="Feature not implemented"/>'
    return "<response>%s%s%s%s</response>" % (
        _element("type", "featureCapabilityResponse"), _element("feature", feature), status,
        _element("request-id", request_id))


def _element(tag: str, text: str) -> str:
    if not text:
        return "<%s/>" % tag
    return "<%s>%s</%s>" % (tag, escape(text, {"\r": "&#13;"}), tag)
