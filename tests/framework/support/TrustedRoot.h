// Adds a test CA (DER bytes) to the current user's trusted roots for the scope
// and takes it out again (also one a crashed run left behind). Under Wine the
// chain engine of a process reads the trusted roots once: put the CA in before
// the process's first signature check.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

class TrustedRoot
{
public:
    explicit TrustedRoot(const std::string& der) : m_der(der)
    {
        Remove();
        m_added = !m_der.empty() && ::CertAddEncodedCertificateToSystemStoreW(
                                        L"Root", reinterpret_cast<const BYTE*>(m_der.data()), (DWORD)m_der.size());
    }
    ~TrustedRoot() { Remove(); }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;
    bool Added() const { return m_added; }

private:
    // Through the registry store itself: a deletion through the collection
    // that CERT_STORE_PROV_SYSTEM opens does not reach the registry under Wine.
    void Remove()
    {
        HCERTSTORE store =
            ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (!store)
            return;
        PCCERT_CONTEXT cert = ::CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(m_der.data()), (DWORD)m_der.size());
        if (cert)
        {
            PCCERT_CONTEXT found =
                ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
            if (found)
                ::CertDeleteCertificateFromStore(found);
            ::CertFreeCertificateContext(cert);
        }
        ::CertCloseStore(store, 0);
    }

    std::string m_der;
    bool m_added = false;
};
