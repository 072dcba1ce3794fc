# Sourced: make_throwaway_certificate DIR writes DIR/ca.pem and DIR/signer.p12, a code-signing
# certificate below a CA of its own as a maker's would be, and exports the PKCS#12 file's password
# in TAVRO_THROWAWAY_PASS. For tests only: both live two days.
make_throwaway_certificate() {
  local dir=$1
  export TAVRO_THROWAWAY_PASS="throwaway-$RANDOM-$RANDOM-$RANDOM"
  (
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Tavro test CA" \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Tavro test signer" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > ext.cnf
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out signer.pem -days 2 -extfile ext.cnf 2>/dev/null
    openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 \
      -passout env:TAVRO_THROWAWAY_PASS 2>/dev/null
    rm -f ca.key signer.key signer.csr
  )
}
