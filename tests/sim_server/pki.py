"""Throw-away PKI for the simulated trading server.

Everything is generated at run time: a test CA, server certificates signed by
it (a good one for "localhost"/127.0.0.1 plus deliberately broken ones), and
user PKCS#12 files for login tests. Nothing here is meant to be secure beyond
a test run; keys live in a temporary directory.
"""

from __future__ import annotations

import datetime as _dt
import ipaddress
import os
from dataclasses import dataclass, field
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import NameOID

_UTC = _dt.timezone.utc

# Server certificate variants the server can present (see SimPki.server_files).
SERVER_CERT_KINDS = ("good", "expired", "wrong_host", "untrusted")


def _now() -> _dt.datetime:
    return _dt.datetime.now(_UTC)


def _name(cn: str, org: str = "Simulated Trading Server") -> x509.Name:
    return x509.Name([
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, org),
        x509.NameAttribute(NameOID.COMMON_NAME, cn),
    ])


def _pem_key(key) -> bytes:
    return key.private_bytes(
        serialization.Encoding.PEM,
        serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption(),
    )


def _write(path: Path, data: bytes, private: bool = False) -> Path:
    path.write_bytes(data)
    if private:
        os.chmod(path, 0o600)
    return path


@dataclass
class _Issuer:
    key: rsa.RSAPrivateKey
    cert: x509.Certificate


def _make_ca(cn: str) -> _Issuer:
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    now = _now()
    cert = (
        x509.CertificateBuilder()
        .subject_name(_name(cn))
        .issuer_name(_name(cn))
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - _dt.timedelta(days=1))
        .not_valid_after(now + _dt.timedelta(days=3650))
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
        .add_extension(
            x509.KeyUsage(
                digital_signature=True, content_commitment=False, key_encipherment=False,
                data_encipherment=False, key_agreement=False, key_cert_sign=True,
                crl_sign=True, encipher_only=False, decipher_only=False,
            ),
            critical=True,
        )
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
        .sign(key, hashes.SHA256())
    )
    return _Issuer(key, cert)


def _make_server_cert(issuer: _Issuer, dns: list[str], ips: list[str],
                      not_before: _dt.datetime, not_after: _dt.datetime):
    key = ec.generate_private_key(ec.SECP256R1())
    san = [x509.DNSName(d) for d in dns] + [x509.IPAddress(ipaddress.ip_address(i)) for i in ips]
    cert = (
        x509.CertificateBuilder()
        .subject_name(_name(dns[0] if dns else ips[0]))
        .issuer_name(issuer.cert.subject)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(not_before)
        .not_valid_after(not_after)
        .add_extension(x509.SubjectAlternativeName(san), critical=False)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(issuer.key.public_key()),
            critical=False,
        )
        .sign(issuer.key, hashes.SHA256())
    )
    return key, cert


@dataclass
class ServerFiles:
    cert_file: Path  # leaf followed by nothing else (the CA is trusted directly)
    key_file: Path


@dataclass
class SimPki:
    """A CA plus server certificates, written below ``directory``."""

    directory: Path
    ca: _Issuer
    ca_file: Path
    server_files: dict[str, ServerFiles] = field(default_factory=dict)
    _user_count: int = 0

    def make_user_p12(
        self,
        personal_id: str,
        password: str | None = None,
        *,
        not_before: _dt.datetime | None = None,
        not_after: _dt.datetime | None = None,
        valid_days: float = 365,
        subject_cn: str | None = None,
        serial: int | None = None,
        path: str | os.PathLike | None = None,
        key_size: int = 2048,
    ) -> "UserCert":
        """Make a user certificate signed by the test CA as a PKCS#12 file.

        The subject is "CN=<personal_id>" unless ``subject_cn`` overrides it.
        ``password`` defaults to the personal id (what the SDK tries when the
        caller gives no certificate password). An already expired certificate
        is made by passing ``not_after`` in the past.
        """
        if password is None:
            password = personal_id
        now = _now()
        if not_before is None:
            not_before = now - _dt.timedelta(days=1)
        if not_after is None:
            not_after = now + _dt.timedelta(days=valid_days)
        if not_before >= not_after:
            not_before = not_after - _dt.timedelta(days=1)
        key = rsa.generate_private_key(public_exponent=65537, key_size=key_size)
        if serial is None:
            # At most 8 bytes so that it can be written as an unsigned 64-bit decimal.
            serial = int.from_bytes(os.urandom(8), "big") >> 2 or 1
        cn = personal_id if subject_cn is None else subject_cn
        cert = (
            x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)]))
            .issuer_name(self.ca.cert.subject)
            .public_key(key.public_key())
            .serial_number(serial)
            .not_valid_before(not_before)
            .not_valid_after(not_after)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .sign(self.ca.key, hashes.SHA256())
        )
        data = pkcs12.serialize_key_and_certificates(
            name=cn.encode(),
            key=key,
            cert=cert,
            cas=[self.ca.cert],
            encryption_algorithm=serialization.BestAvailableEncryption(password.encode()),
        )
        if path is None:
            self._user_count += 1
            path = self.directory / f"user-{self._user_count}.p12"
        path = _write(Path(path), data, private=True)
        return UserCert(path=path, password=password, personal_id=personal_id,
                        key=key, cert=cert, serial=serial)


@dataclass
class UserCert:
    path: Path
    password: str
    personal_id: str
    key: rsa.RSAPrivateKey
    cert: x509.Certificate
    serial: int

    def verify_sha1(self, data: bytes, signature: bytes) -> bool:
        """True when ``signature`` is this key's PKCS#1 v1.5 SHA-1 signature of ``data``."""
        from cryptography.exceptions import InvalidSignature
        from cryptography.hazmat.primitives.asymmetric import padding

        try:
            self.key.public_key().verify(signature, data, padding.PKCS1v15(), hashes.SHA1())
        except InvalidSignature:
            return False
        return True


def make_pki(directory: str | os.PathLike) -> SimPki:
    """Generate the CA and every server certificate variant into ``directory``."""
    d = Path(directory)
    d.mkdir(parents=True, exist_ok=True)
    ca = _make_ca("Simulated Trading Test CA")
    ca_file = _write(d / "ca.pem", ca.cert.public_bytes(serialization.Encoding.PEM))
    pki = SimPki(directory=d, ca=ca, ca_file=ca_file)

    now = _now()
    year = _dt.timedelta(days=365)
    stranger = _make_ca("Unrelated Test CA")
    variants = {
        "good": (ca, ["localhost"], ["127.0.0.1"], now - _dt.timedelta(days=1), now + year),
        "expired": (ca, ["localhost"], ["127.0.0.1"], now - 2 * year, now - _dt.timedelta(days=1)),
        "wrong_host": (ca, ["elsewhere.invalid"], ["192.0.2.1"], now - _dt.timedelta(days=1), now + year),
        "untrusted": (stranger, ["localhost"], ["127.0.0.1"], now - _dt.timedelta(days=1), now + year),
    }
    for kind, (issuer, dns, ips, nb, na) in variants.items():
        key, cert = _make_server_cert(issuer, dns, ips, nb, na)
        cert_file = _write(d / f"server-{kind}.pem", cert.public_bytes(serialization.Encoding.PEM))
        key_file = _write(d / f"server-{kind}.key", _pem_key(key), private=True)
        pki.server_files[kind] = ServerFiles(cert_file, key_file)
    return pki
